// The AI commands: the gateway test and warm-up, the gateway key of this
// computer (set, clear, look up again) and the calibration proposal task.
#pragma once

#include <cstdint>
#include <string>

#include "app/ai_tasks/request.h"
#include "app/secrets/secrets.h"
#include "app/app.h"
#include "app/store/calibration.h"
#include "platform/error.h"
#include "core/json.h"

namespace zuvod::commands {

// What test_ai replies: ok is always true (a failed test fails the call).
struct PingReply {
  bool ok = true;
  std::int64_t ms = 0;
  std::string reply;  // trimmed, at most 80 characters
  std::string model;

  bool operator==(const PingReply&) const = default;
};

// The AI settings and the interface language, read under one store lock.
AppResult<ai::Setup> ai_setup(AppState& state);

// One tiny chat request ("ping"), logged, without progress events.
AppResult<PingReply> test_ai(App& app, AppState& state);

// A GET of "/health" (no key) at the gateway the next AI request will use
// (the account's while signed in), at most once per 20 s and only with AI
// completion on, so the next completion finds a connection open. Fails
// only when the AI settings cannot be read.
AppStatus ai_warm(App& app, AppState& state);

// Deletes the keychain key, then lets the warm-up look for another.
AppStatus clear_api_key();

// Makes and stores the AI's calibration proposal for a finished roast.
// Never replaces an adopted proposal.
AppResult<CalProposal> calibration_job(App& app, AppState& state, const std::string& roast_id,
                                       const std::string& request_id);

}  // namespace zuvod::commands

ZUVOD_JSON_CODEC(zuvod::commands::PingReply);
