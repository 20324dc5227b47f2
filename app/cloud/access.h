// Where an AI task's request goes and with which key: while someone is
// signed in, the account service's gateway with the account's access token;
// otherwise the gateway of the settings and the gateway key of this
// computer.
#pragma once

#include <string>

#include "app/ai/settings.h"
#include "platform/error.h"

namespace zuvod {
class App;
}

namespace zuvod::cloud {

struct AiAccess {
  std::string base_url;
  std::string model;
  std::string complete_model;
  std::string key;  // never logged, stored or shown
};

// Blocks while the key is looked up or the access token renewed (a gcloud
// run or a refresh can take seconds): call it from a pool task, never from
// the dispatch thread.
AppResult<AiAccess> ai_access(const App& app, const AiSettings& settings);

// The path without an account session: the settings and this computer's
// key, looked up on a worker thread of its own and waited for; a job that
// broke gives AppError::Ai "后台任务出错：{}".
AppResult<AiAccess> own_key_access(const AiSettings& settings);

}  // namespace zuvod::cloud
