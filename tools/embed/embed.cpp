// Build-time host tool: turns the built front end (a folder) into a C++
// source that implements zuvod::shell::embedded_assets().
//
//   zuvod_embed --dist DIR --out FILE [--script ROLE]... [--parts PREFIX]
//
// Every regular file under DIR becomes one table entry keyed by its path
// with a leading "/", Brotli-compressed on its own, and gzip-coded as well
// where that saves at least a tenth (for web views that take no Brotli). Each --script ROLE names
// one script file, assets/ROLE-<hash>.js; the hash sources of those files
// are written first, in the order the roles are given. With --parts, every
// script assets/PREFIX*.js (the page's parts loaded on demand) adds its hash
// after them, in key order. Every script of the build must be one or the
// other: a script left out would be served but blocked by the page's
// security policy.
#include <brotli/encode.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Options {
  fs::path dist;
  fs::path out;
  std::vector<std::string> script_roles;
  std::string parts_prefix;  // empty: the build has no parts
};

struct Asset {
  std::string key;  // "/" + path from the dist folder, "/"-separated
  fs::path file;
  Bytes bytes;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "zuvod_embed: " << message << '\n';
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) fail("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--dist") {
      o.dist = value;
    } else if (arg == "--out") {
      o.out = value;
    } else if (arg == "--script") {
      o.script_roles.push_back(value);
    } else if (arg == "--parts") {
      if (value.empty() || value.find('/') != std::string::npos) fail("--parts needs a file name prefix");
      o.parts_prefix = value;
    } else {
      fail("unknown option " + std::string(arg));
    }
  }
  if (o.dist.empty() || o.out.empty()) {
    fail("usage: zuvod_embed --dist DIR --out FILE [--script ROLE]... [--parts PREFIX]");
  }
  return o;
}

Bytes read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read " + file.string());
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) fail("cannot read " + file.string());
  return bytes;
}

std::vector<Asset> collect_assets(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) fail(dist.string() + " is not a folder");
  std::vector<Asset> assets;
  for (fs::recursive_directory_iterator it(dist, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    const std::string rel = it->path().lexically_relative(dist).generic_string();
    assets.push_back({"/" + rel, it->path(), read_file(it->path())});
  }
  if (ec) fail("cannot list " + dist.string() + ": " + ec.message());
  // Byte order, so that the shell can look keys up by binary search.
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  return assets;
}

Bytes brotli(const Bytes& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;  // the bound is unknown for huge inputs
  Bytes out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             input.data(), &size, out.data())) {
    fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Gzip at the best compression; empty when that saves less than a tenth
// (images and fonts, already compressed, would only grow the program).
Bytes gzip(const Bytes& input) {
  z_stream stream{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    fail("gzip compression failed");
  }
  Bytes out(deflateBound(&stream, input.size()) + 32);
  stream.next_in = const_cast<Bytes::value_type*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) fail("gzip compression failed");
  out.resize(stream.total_out);
  if (out.size() * 10 > input.size() * 9) return {};
  return out;
}

std::string hash_source(const Bytes& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

bool is_script(const std::string& key) { return key.size() > 3 && key.ends_with(".js"); }

bool has_role(const std::string& key, const std::string& role) {
  const std::string prefix = "/assets/" + role + "-";
  return key.starts_with(prefix) && key.size() > prefix.size() + 3 && is_script(key) &&
         key.find('/', prefix.size()) == std::string::npos;
}

bool is_part(const std::string& key, const std::string& prefix) {
  const std::string start = "/assets/" + prefix;
  return !prefix.empty() && key.starts_with(start) && key.size() > start.size() + 3 && is_script(key) &&
         key.find('/', start.size()) == std::string::npos;
}

std::vector<std::string> script_hashes(const std::vector<Asset>& assets, const std::vector<std::string>& roles,
                                       const std::string& parts_prefix) {
  std::vector<std::string> hashes;
  std::vector<const Asset*> claimed;
  for (const std::string& role : roles) {
    const Asset* found = nullptr;
    for (const Asset& a : assets) {
      if (!has_role(a.key, role)) continue;
      if (found) fail("two scripts for " + role + ": " + found->key + " and " + a.key);
      found = &a;
    }
    if (!found) fail("no script assets/" + role + "-*.js");
    if (std::find(claimed.begin(), claimed.end(), found) != claimed.end()) fail("script role " + role + " given twice");
    claimed.push_back(found);
    hashes.push_back(hash_source(found->bytes));
  }
  // The assets are in key order already.
  for (const Asset& a : assets) {
    if (!is_script(a.key) || std::find(claimed.begin(), claimed.end(), &a) != claimed.end()) continue;
    if (!is_part(a.key, parts_prefix)) fail("script " + a.key + " has no role; the page could not run it");
    hashes.push_back(hash_source(a.bytes));
  }
  return hashes;
}

// A C++ string literal holding exactly these bytes. Octal escapes always
// take three digits, so a following digit never joins them.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t per_line = 24;
  out << '"';
  std::size_t on_line = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (on_line == per_line) {
      out << "\"\n    \"";
      on_line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << ch;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out << esc;
    }
    ++on_line;
  }
  out << '"';
}

std::string_view as_chars(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A file name as comment text: a line break in it would end the comment
// and a backslash could splice the next line of code into it.
std::string comment_text(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    out += (c >= 0x20 && c < 0x7f && c != '\\') ? ch : '_';
  }
  return out;
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& hashes) {
  std::ostringstream out;
  out << "// Generated by tools/embed from the built front end. Do not edit.\n"
         "#include \"app/shell/assets.h\"\n\n"
         "namespace zuvod::shell {\nnamespace {\n\n";
  std::vector<std::size_t> sizes;
  std::vector<std::size_t> gzip_sizes;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Bytes packed = brotli(assets[i].bytes);
    const Bytes gzipped = gzip(assets[i].bytes);
    sizes.push_back(packed.size());
    gzip_sizes.push_back(gzipped.size());
    out << "// " << comment_text(assets[i].key) << ": " << assets[i].bytes.size() << " bytes\n";
    out << "const std::uint8_t file_" << i << "[] =\n    ";
    write_literal(out, as_chars(packed));
    out << ";\n\n";
    if (!gzipped.empty()) {
      out << "const std::uint8_t gzip_" << i << "[] =\n    ";
      write_literal(out, as_chars(gzipped));
      out << ";\n\n";
    }
  }
  out << "const EmbeddedAsset files[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {";
    write_literal(out, assets[i].key);
    out << ", {file_" << i << ", " << sizes[i] << "}";
    if (gzip_sizes[i] != 0) {
      out << ", {gzip_" << i << ", " << gzip_sizes[i] << "}";
    } else {
      out << ", {}";
    }
    out << "},\n";
  }
  if (assets.empty()) out << "    {\"\", {}, {}},\n";  // no zero-length arrays in C++
  out << "};\n\nconst std::string_view script_hashes[] = {\n";
  for (const std::string& h : hashes) out << "    \"" << h << "\",\n";
  if (hashes.empty()) out << "    \"\",\n";
  out << "};\n\n}  // namespace\n\n"
         "EmbeddedAssets embedded_assets() {\n"
      << "  return {std::span<const EmbeddedAsset>(files, " << assets.size() << "),\n"
      << "          std::span<const std::string_view>(script_hashes, " << hashes.size() << ")};\n"
      << "}\n\n}  // namespace zuvod::shell\n";
  return out.str();
}

void write_output(const fs::path& file, const std::string& text) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fail("cannot write " + part.string());
  }
  fs::rename(part, file, ec);
  if (ec) fail("cannot write " + file.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) fail("libsodium did not start");
  const Options options = parse_options(argc, argv);
  const std::vector<Asset> assets = collect_assets(options.dist);
  const std::vector<std::string> hashes = script_hashes(assets, options.script_roles, options.parts_prefix);
  write_output(options.out, generate(assets, hashes));
  return 0;
}
