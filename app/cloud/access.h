// Where an AI task's request goes and with which key: the gateway of the
// settings and the gateway key of this computer. (A signed-in account's own
// gateway and token take their place once accounts exist.)
#pragma once

#include <string>

#include "app/ai/settings.h"
#include "app/error.h"

namespace zuvod::cloud {

struct AiAccess {
  std::string base_url;
  std::string model;
  std::string complete_model;
  std::string key;  // never logged, stored or shown
};

// Blocks while the key is looked up (a gcloud run can take seconds): call
// it from a pool task, never from the dispatch thread.
AppResult<AiAccess> ai_access(const AiSettings& settings);

}  // namespace zuvod::cloud
