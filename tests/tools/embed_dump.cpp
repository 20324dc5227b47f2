// Writes the compiled-in asset table back out as files, so the test can
// compare it with the folder it was made from: each entry decompressed to
// OUTDIR + key, one "file KEY" line per entry in table order, then one
// "hash SOURCE" line per script hash.
#include <brotli/decode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/shell/assets.h"

namespace {

bool decompress(std::span<const std::uint8_t> in, std::string& out) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  size_t avail_in = in.size();
  const std::uint8_t* next_in = in.data();
  std::uint8_t buf[1 << 16];
  for (;;) {
    size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: embed_dump OUTDIR\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const auto assets = zuvod::shell::embedded_assets();
  for (const auto& a : assets.files) {
    std::string bytes;
    if (!decompress(a.brotli, bytes)) {
      std::cerr << "cannot decompress " << a.path << '\n';
      return 1;
    }
    const std::filesystem::path file = root / std::string(a.path.substr(1));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    std::cout << "file " << a.path << '\n';
    std::cout << "stored " << a.path << ' ' << a.brotli.size() << '\n';
  }
  for (const auto& h : assets.script_hashes) std::cout << "hash " << h << '\n';
  return 0;
}
