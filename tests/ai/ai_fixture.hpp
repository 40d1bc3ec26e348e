// Shared fixture of the assistant's tests: an App that records events, the command table
// with the assistant's commands, and helpers that run ai_chat and check its invariant.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_state.hpp"
#include "ai/commands.hpp"
#include "common/recording_app.hpp"
#include "fake_service.hpp"
#include "lib/command.hpp"

namespace velkor::testing {

inline bool is_final(const Event& e) { return e.name == "ai:done" || e.name == "ai:error"; }

inline Json chat_args(const std::string& req_id, const std::string& base, const std::string& format = "chat") {
  return Json{{"reqId", req_id},
              {"baseUrl", base},
              {"apiKey", "sk-test-123"},
              {"model", "m-1"},
              {"temperature", 0.5},
              {"format", format},
              {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
}

// A pending command call.
struct Pending {
  std::shared_ptr<std::promise<Outcome>> promise = std::make_shared<std::promise<Outcome>>();
  std::shared_future<Outcome> future = promise->get_future().share();
  bool ready(std::chrono::milliseconds t = std::chrono::seconds(30)) const {
    return future.wait_for(t) == std::future_status::ready;
  }
};

class AiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<RecordingApp>();
    state_ = std::make_shared<ai::AiState>();
    table_ = std::make_unique<CommandTable>(app_);
    bind_ai_commands(*table_, state_);
    thread_ = std::thread([this] { table_->run_command_thread(); });
  }
  void TearDown() override {
    table_->stop();
    thread_.join();
  }

  Pending dispatch(const std::string& cmd, Json args, std::function<void(const Outcome&)> on_answer = nullptr) {
    Pending p;
    auto promise = p.promise;
    Call c{.cmd = cmd, .args = std::move(args), .window = "main", .respond = [promise, on_answer](Outcome o) {
             if (on_answer) on_answer(o);
             promise->set_value(std::move(o));
           }};
    EXPECT_TRUE(table_->dispatch(std::move(c)));
    return p;
  }
  // The events of one request, in order.
  std::vector<Event> events_for(const std::string& req_id) const {
    return app_->events_where(
        [&](const Event& e) { return e.payload.is_object() && e.payload.value("reqId", std::string()) == req_id; });
  }

  Outcome call(const std::string& cmd, Json args) {
    auto p = dispatch(cmd, std::move(args));
    EXPECT_TRUE(p.ready()) << cmd << " did not answer";
    return p.future.get();
  }

  // Runs ai_chat to its answer and checks the invariant: chunks, then exactly one final
  // event, the command answering null only after it, and no entry left in the map.
  std::vector<Event> chat(Json args) {
    const std::string req_id = args.value("reqId", std::string());
    bool final_before_answer = false;
    auto p = dispatch("ai_chat", std::move(args), [&, req_id](const Outcome&) {
      auto evs = events_for(req_id);
      final_before_answer = !evs.empty() && is_final(evs.back());
    });
    EXPECT_TRUE(p.ready()) << "ai_chat did not answer";
    Outcome o = p.future.get();
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.value.is_null());
    EXPECT_TRUE(final_before_answer);
    auto evs = events_for(req_id);
    expect_one_final(evs);
    EXPECT_EQ(state_->size(), 0u);
    return evs;
  }

  static void expect_one_final(const std::vector<Event>& evs) {
    ASSERT_FALSE(evs.empty());
    for (std::size_t i = 0; i + 1 < evs.size(); ++i) EXPECT_EQ(evs[i].name, "ai:chunk") << evs[i].payload.dump();
    EXPECT_TRUE(is_final(evs.back())) << evs.back().name;
  }

  // The events as {name, payload without reqId} for comparison with a table.
  static std::vector<std::pair<std::string, Json>> strip(const std::vector<Event>& evs) {
    std::vector<std::pair<std::string, Json>> out;
    for (auto e : evs) {
      e.payload.erase("reqId");
      out.emplace_back(e.name, e.payload);
    }
    return out;
  }

  std::shared_ptr<RecordingApp> app_;
  std::shared_ptr<ai::AiState> state_;
  std::unique_ptr<CommandTable> table_;
  std::thread thread_;
};

}  // namespace velkor::testing
