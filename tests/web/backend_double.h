// A web_backend_t for the server's tests: a set-up document in the shape of the real one, a
// few of its fields checked as the real model checks them, applied whole or not at all.
//
// It keeps the calls it took, so a test sees what reached the backend and what did not.
// Thread: [any thread], serialised by its mutex.
#pragma once

#include "host/web/web_backend.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace kg_web_test {

class backend_double_t final : public kg_web::web_backend_t {
public:
    backend_double_t();

    nlohmann::json setup() override;
    kg_web::web_reply_t put_setup(const nlohmann::json& patch) override;
    nlohmann::json palette() override;
    kg_web::web_reply_t save() override;

    int puts();  // put_setup calls so far
    int saves(); // save calls so far

    std::optional<std::string> save_file; // where save says it wrote; none: 409
    std::atomic<bool> palette_throws{false}; // palette throws, as a failing handler would

private:
    std::mutex mutex_;
    nlohmann::json setup_;
    int puts_ = 0;
    int saves_ = 0;
};

} // namespace kg_web_test
