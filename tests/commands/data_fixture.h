// The data commands (import, export, backup, restore) on a real store,
// called by name through the dispatcher, with file dialogs answered from a
// script file, and small roast logs written on the spot.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_fixture.h"
#include "app/commands/bindings.h"
#include "app/data/dialogs.h"
#include "app/dispatch.h"
#include "commands/dispatch_calls.h"
#include "app/store/beans.h"

namespace zuvod::data_testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small but whole roast log in °C: 5 min at 5 s steps, charge at 0,
// yellowing at 150 s, first crack at 240 s, drop at the end.
struct Log {
  std::optional<std::string> uuid;
  std::string beans = "Kenya AA";
  std::optional<std::int64_t> epoch = 1709280000;  // 2024-03-01T08:00:00Z
  std::string iso_date = "2024-03-01";
  std::string drumspeed;
  std::string roaster = "";
  std::string notes = "";
  bool roasted_weight = true;
};

// A text as a single-quoted Python literal's inside.
inline std::string py_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\'' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out;
}

inline std::string log_text(const Log& log) {
  std::string timex, bt, et;
  for (int i = 0; i < 60; ++i) {
    const double t = i * 5.0;
    // Falls to a turning point at 60 s, then climbs to about 205 °C.
    const double b = t < 60 ? 200 - t * 1.6 : 104 + (t - 60) * 0.42;
    timex += fmt::format("{}{:.1f}", i ? ", " : "", t);
    bt += fmt::format("{}{:.1f}", i ? ", " : "", b);
    et += fmt::format("{}{:.1f}", i ? ", " : "", 230.0 + i * 0.2);
  }
  std::string text = "{'mode': 'C', ";
  if (log.uuid) text += fmt::format("'roastUUID': '{}', ", *log.uuid);
  text += fmt::format("'beans': '{}', 'roastisodate': '{}', ", py_text(log.beans), log.iso_date);
  if (log.epoch) text += fmt::format("'roastepoch': {}, ", *log.epoch);
  text += fmt::format("'weight': [200.0, {}, 'g'], 'drumspeed': '{}', 'roastertype': '{}', 'roastingnotes': '{}',\n",
                      log.roasted_weight ? "170.0" : "0", log.drumspeed, py_text(log.roaster), py_text(log.notes));
  text += fmt::format(" 'timex': [{}],\n 'temp1': [{}],\n 'temp2': [{}],\n", timex, et, bt);
  text += " 'timeindex': [0, 30, 48, 0, 0, 0, 59, 0]}\n";
  return text;
}

// A long roast log in °C at one sample a second (nothing is thinned):
// falling to a turning point, then climbing; yellowing at a third, first
// crack at a half, drop at the end. About 23 bytes a sample.
inline std::string long_log(const std::string& uuid, std::int64_t epoch, int samples) {
  std::string timex, bt, et;
  for (int i = 0; i < samples; ++i) {
    const double b = i < 60 ? 200 - i * 1.6 : 104 + (i - 60) * (100.0 / samples);
    const char* sep = i ? ", " : "";
    fmt::format_to(std::back_inserter(timex), "{}{}.0", sep, i);
    fmt::format_to(std::back_inserter(bt), "{}{:.1f}", sep, b);
    fmt::format_to(std::back_inserter(et), "{}{:.1f}", sep, 230 + (i % 50) * 0.1);
  }
  return fmt::format(
      "{{'mode': 'C', 'roastUUID': '{}', 'beans': 'Long log', 'roastepoch': {}, 'weight': [200.0, 170.0, 'g'],\n"
      " 'timex': [{}],\n 'temp1': [{}],\n 'temp2': [{}],\n 'timeindex': [0, {}, {}, 0, 0, 0, {}, 0]}}\n",
      uuid, epoch, timex, et, bt, samples / 3, samples / 2, samples - 1);
}

class DataTest : public ::testing::Test {
 protected:
  DataTest() {
    commands::bind_data(d);
    commands::bind_roasts(d);
    commands::bind_prefs(d);
    h.app.dialogs->use_script(script_);
  }

  // The answers of the next dialogs, one line each ("" cancels).
  void answer(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    answered_ += text;
    write_file(script_, answered_);
  }

  shell::Answer call(const std::string& name, const std::string& args) {
    return commands_testing::call(d, name, args);
  }
  json::Value ok(const std::string& name, const std::string& args = "{}") {
    return commands_testing::ok(d, name, args);
  }
  std::string refused(const std::string& name, const std::string& args = "{}") {
    return commands_testing::refused(d, name, args);
  }

  std::vector<std::vector<std::string>> rows(const std::string& text) {
    return store_testing::rows(*state.db.lock(), text);
  }
  std::string add_bean(const std::string& name) {
    BeanInfo info;
    info.name = name;
    auto bean = beans::save_bean(*state.db.lock(), std::nullopt, info);
    EXPECT_TRUE(bean) << bean.error().display();
    return bean ? bean->id : std::string();
  }

  fs::path home() const { return h.dir.path(); }

  // The first cell of a query on the store, "" for no row.
  std::string first(const std::string& sql) {
    const auto found = rows(sql);
    return found.empty() ? "" : found[0][0];
  }

  // Preheat with `preheat_args`, charge, a minute of roasting and the drop
  // (the roast commands bound); the saved roast's id.
  std::string drop_roast(const std::string& preheat_args) {
    ok("roast_preheat", preheat_args);
    for (int i = 0; i < 3; ++i) state.engine.lock()->tick();
    ok("roast_charge");
    for (int i = 0; i < 60; ++i) state.engine.lock()->tick();
    const json::Value id = ok("roast_drop");
    EXPECT_TRUE(id.is_string());
    return id.is_string() ? id.get<std::string>() : "";
  }

  // A copy of `good` changed by `sql` on a connection of its own.
  fs::path shaped(const fs::path& good, const std::string& name, const std::string& sql) {
    const fs::path file = home() / "shaped" / name;
    fs::create_directories(file.parent_path());
    fs::copy_file(good, file, fs::copy_options::overwrite_existing);
    auto c = store_testing::raw(file);
    store_testing::run_sql(c, sql);
    return file;
  }

  // The restore command, its dialog answered with `file`, must succeed.
  void restore(const fs::path& file) {
    answer({file.string()});
    EXPECT_TRUE(ok("restore_database").is_string());
  }

  app_testing::Harness h;
  commands::AppState& state = h.publish();
  dispatch::Dispatcher d{h.app};

 private:
  fs::path script_ = h.dir / "dialogs.txt";
  std::string answered_;
};

// Scripted dialog answers for the real program: the variable reaches it
// through the environment it inherits, for the life of this object.
class ScriptedEnv {
 public:
  explicit ScriptedEnv(const fs::path& script) {
    ::setenv(std::string(data::kDialogScriptVar).c_str(), script.c_str(), 1);
  }
  ~ScriptedEnv() { ::unsetenv(std::string(data::kDialogScriptVar).c_str()); }
  ScriptedEnv(const ScriptedEnv&) = delete;
  ScriptedEnv& operator=(const ScriptedEnv&) = delete;
};

}  // namespace zuvod::data_testing
