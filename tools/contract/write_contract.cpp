// Writes the table of the commands the dispatcher binds (each command's name,
// mode, inputs and argument keys and kinds) as JSON, at build time. The
// front end's command module is generated from it, so the page and the back
// end share one table.
//
// Usage: zuvod_contract OUT.json
// The file is replaced only when its text changes, so what is built from it
// is not rebuilt for nothing. Exit 1 on a bad registration or a failed write.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"
#include "app/tasks.h"

namespace {

namespace fs = std::filesystem;
using namespace zuvod;

// Binding the commands sends nothing and asks nothing of the shell.
class Silent final : public shell::EventSink, public shell::ExitRequester {
 public:
  void emit(std::string_view, std::string) override {}
  void request_exit(int) override {}
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && read_file(path) == text) return true;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.good()) return false;
  }
  fs::rename(part, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.json\n", argv[0]);
    return 2;
  }
  Silent silent;
  tasks::TaskPool pool(1);
  App app(silent, silent, pool);
  dispatch::Dispatcher dispatcher(app);
  if (auto bound = commands::bind_commands(dispatcher); !bound) {
    std::fprintf(stderr, "the commands do not bind: %s\n", bound.error().c_str());
    return 1;
  }
  const std::string text = dispatcher.contract().dump(2) + "\n";
  pool.stop();
  if (!write_if_changed(argv[1], text)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
