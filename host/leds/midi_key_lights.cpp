/*
 * Sends lights as differences: the device keeps the codes of the last frame that went out whole,
 * encode_key_lights compares them with the new frame and appends three bytes for a changed key,
 * and send passes these to the port one message at a time. Parsing a target just stores the port's
 * selector; make_midi opens the port later and hands it to the device, which owns it from then on.
 */
#include "host/leds/midi_key_lights.h"

#include "host/leds/target_text.h"

#include <algorithm>

namespace kg_leds {
namespace {

class key_lights_device_t final : public led_device_t {
public:
    // shown_ starts with code 0 for each key, so the first frame sends nothing for keys whose
    // velocity equals that of code 0.
    key_lights_device_t(std::unique_ptr<midi_sender_t> port, std::size_t keys, const kg_colour::palette_t& palette,
                        unsigned channel, unsigned lowest_note)
        : port_(std::move(port)), palette_(palette), channel_(channel), lowest_note_(lowest_note), shown_(keys, 0)
    {
    }

    bool takes_pixels() const noexcept override { return false; }
    bool needs_refresh() const noexcept override { return false; }

    std::string send(std::span<const kg_colour::rgb_t>, std::span<const std::uint8_t> codes) override
    {
        messages_.clear();
        encode_key_lights(shown_, codes, palette_, channel_, lowest_note_, messages_);
        std::string first_error;
        for (std::size_t at = 0; at < messages_.size(); at += 3) {
            std::string error = port_->send(std::span(messages_).subspan(at, 3));
            if (first_error.empty())
                first_error = std::move(error);
        }
        // A light whose message failed stays as shown before, so it is sent again next time.
        if (first_error.empty())
            std::copy(codes.begin(), codes.end(), shown_.begin());
        return first_error;
    }

private:
    std::unique_ptr<midi_sender_t> port_;
    // A copy, so the device does not depend on how long the caller's palette lives.
    const kg_colour::palette_t palette_;
    const unsigned channel_;
    const unsigned lowest_note_;
    std::vector<std::uint8_t> shown_; // the codes last sent
    std::vector<std::uint8_t> messages_;
};

} // namespace

// previous needs at least as many codes as current, since both are read at the same index.
void encode_key_lights(std::span<const std::uint8_t> previous, std::span<const std::uint8_t> current,
                       const kg_colour::palette_t& palette, unsigned channel, unsigned lowest_note,
                       std::vector<std::uint8_t>& out)
{
    // Channels count from 1, but the status byte holds 0 to 15 in its low four bits: channel 10
    // becomes 9, so its note on is 0x99.
    const std::uint8_t status_channel = std::uint8_t((channel - 1) & 0x0F);
    for (std::size_t k = 0; k < current.size(); ++k) {
        // Velocities are compared, not codes, so two codes that share a velocity cause no message.
        // With channel 1, lowest_note 21 and k = 2, a change from velocity 0 to 5 appends 0x90,
        // 23, 5; the way back appends 0x80, 23, 0.
        const std::uint8_t was = palette.velocity[previous[k]], now = palette.velocity[current[k]];
        const std::size_t note = lowest_note + k;
        if (was == now || note > 127)
            continue;
        const std::uint8_t status = std::uint8_t((now != 0 ? 0x90 : 0x80) | status_channel);
        out.insert(out.end(), {status, std::uint8_t(note), now});
    }
}

std::unique_ptr<led_device_t> make_key_lights_device(std::unique_ptr<midi_sender_t> port, std::size_t keys,
                                                     const kg_colour::palette_t& palette, unsigned channel,
                                                     unsigned lowest_note)
{
    return std::make_unique<key_lights_device_t>(std::move(port), keys, palette, channel, lowest_note);
}

namespace {

std::shared_ptr<const output_address_t> parse_midi(std::string_view port, std::string_view text, std::string_view label)
{
    if (port.empty())
        refuse_target(label, "needs a MIDI port's name or number in '" + std::string(text) + "'");
    auto address = std::make_shared<midi_key_lights_address_t>();
    address->port = std::string(port);
    return address;
}

std::unique_ptr<led_device_t> make_midi(const output_target_t& target, const output_context_t& context)
{
    if (!context.midi_ports)
        throw output_setup_error(target.text + ": no MIDI output ports here", 1);
    try {
        return make_key_lights_device(context.midi_ports->open(target.address_as<midi_key_lights_address_t>().port),
                                      context.keys, *context.palette, context.out_channel, context.lowest_note);
    } catch (const output_setup_error& e) {
        // Puts the target's text before the reason and carries the status over, so the caller
        // still sees the port's own exit status.
        throw output_setup_error(target.text + ": " + e.what(), e.status());
    }
}

} // namespace

const output_scheme_t midi_key_lights_scheme = {"midi:", "midi:PORT", "key lights over MIDI out", false, parse_midi,
                                                make_midi};

} // namespace kg_leds
