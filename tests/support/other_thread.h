// Running a call on another thread while a manual host serves the fast calls it makes.
//
// kg_test::on_other_thread(host, call) runs call on a new thread and polls host until call has
// returned, so that the fast calls call makes run on the calling thread (the manual host's
// driver, its fast thread), and then joins the thread. Thread: the manual host's driver.
#pragma once

#include <atomic>
#include <thread>

namespace kg_test {

template <class Host, class Call>
void on_other_thread(Host& host, const Call& call)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done.store(true);
    });
    while (!done.load())
        host.poll();
    t.join();
}

} // namespace kg_test
