// Build-time tool: packs the front-end build folder into the asset table's generated source and blob.
//   asset_packer <build folder> <table.cpp> <table.bin>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "asset_pack.h"

namespace {

// An unchanged output keeps its time stamp, so that the program is not relinked for nothing.
bool write_if_changed(const std::filesystem::path& path, const std::string& bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: asset_packer <build folder> <table.cpp> <table.bin>\n";
    return 2;
  }
  // At most 4 threads: builds share the machine.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  auto pack = ovaro::tools::pack_folder(argv[1], threads);
  if (!pack) {
    std::cerr << "asset_packer: " << pack.error() << "\n";
    return 1;
  }
  std::filesystem::path blob_path = std::filesystem::absolute(argv[3]);
  std::string blob = ovaro::tools::blob_of(*pack);
  if (!write_if_changed(blob_path, blob) || !write_if_changed(argv[2], ovaro::tools::table_source(*pack, blob_path))) {
    std::cerr << "asset_packer: cannot write " << argv[2] << " or " << argv[3] << "\n";
    return 1;
  }
  std::cout << "asset_packer: " << pack->files.size() << " files, " << pack->values.size() << " stored values, "
            << blob.size() << " bytes\n";
  return 0;
}
