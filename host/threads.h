// The threads of keyglow-host, named once: every comment of host/ tags an operation with one of
// these names, as the framework tags its own (kuw/kuw_tsd.h).
//
// The framework's tags, which the host uses as they are:
//   [fast thread]           the host's single real-time thread (khost_threaded.h): clock ticks,
//                           event delivery, the agent's work, the player's feeder and the frame
//                           hand-overs' producing side. Never blocks, never locks, never
//                           allocates in steady state. Played as fast as possible, the manual
//                           host makes the consumer thread the fast thread while it drives it.
//   [host callback thread]  a thread that runs root and wire callbacks and builds and destroys
//                           agents: in keyglow-host, the consumer thread.
//   [any thread]            any thread, the fast thread included.
//
// The host's own:
//   [consumer thread]       the program's main thread: the command line, a run's set-up
//                           (host/run), its loop, which takes the frames the fast thread hands
//                           over and feeds them to the frame sinks (frame_sink.h), and its end.
//   [sink thread]           a threaded sink's own thread (threaded_sink.h): an LED output's, the
//                           terminal view's; it takes the newest frame and does the work that
//                           can block (a device, a terminal).
//   [MIDI input thread]     the thread on which RtMidi delivers a MIDI input port's messages
//                           (host/live/midi_port.h); it hands them to the player's inbox.
//   [MIDI output thread]    the song's MIDI output's thread (host/live/midi_out.h), which sends
//                           what the fast thread queued, each message at its time.
//   [port watch thread]     live input's port watch (host/live/port_watch.h), which finds the
//                           port again when it comes back.
//   [server thread]         any of the web page's server threads (host/web/http_server.h): the
//                           [listening thread] that accepts and reads requests, the
//                           [request thread] that answers them, and a [stream thread] for each
//                           event stream.
//   [drain thread]          the host runtime's logger thread (khost_logger.h), which writes the
//                           fast thread's log lines out.
//
// No code here: the names are the contract, and docs/architecture.md draws them.
#pragma once
