// The release signer: makes the project's key pair and signs release artefacts in the minisign format.
//   ovaro-release-sign keygen <secret-key-file> <public-key-file>
//   ovaro-release-sign sign <secret-key-file> <file> [trusted comment]   (writes <file>.minisig)
#include <fcntl.h>
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "base/file.h"
#include "updater/signer.h"

namespace {

using namespace ovaro;

// Status 2 marks a wrong command line, so a calling script can tell it from a failed operation,
// which ends with 1.
int usage() {
  std::cerr << "usage: ovaro-release-sign keygen <secret-key-file> <public-key-file>\n"
               "       ovaro-release-sign sign <secret-key-file> <file> [trusted comment]\n";
  return 2;
}

int failed(const std::string& text) {
  std::cerr << "ovaro-release-sign: " << text << "\n";
  return 1;
}

int keygen(const std::string& secret_path, const std::string& public_path) {
  // A key is never overwritten: losing the old secret half would strand every installed copy.
  base::UniqueFd out(::open(secret_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return failed(secret_path + ": " + base::os_error_text(errno, base::ErrorText::Plain));
  // Runs after the open, so an existing secret file or an unwritable folder ends the command
  // before any key is made.
  auto key = updater::signer::generate();
  if (!key) return failed(key.error());
  // The secret goes through the descriptor opened with mode 0600, not by path, so at no moment can
  // group or others read the file.
  if (auto ok = base::write_all(std::move(out), updater::signer::secret_key_file(*key)); !ok) return failed(ok.error());
  if (auto ok = base::write_file(public_path, updater::signer::public_key_file(*key)); !ok) return failed(ok.error());
  ::chmod(public_path.c_str(), 0644);
  return 0;
}

int sign(const std::string& secret_path, const std::string& file, const std::string& comment) {
  auto secret_text = base::read_file(secret_path);
  if (!secret_text) return failed(secret_path + ": " + secret_text.error());
  auto key = updater::signer::parse_secret_key_file(*secret_text);
  if (!key) return failed(secret_path + ": " + key.error());
  auto content = base::read_file(file);
  if (!content) return failed(file + ": " + content.error());
  updater::signer::SignOptions options;
  // An empty comment keeps the default in SignOptions, so leaving the argument out and passing ""
  // give the same result.
  if (!comment.empty()) options.trusted_comment = comment;
  auto signature = updater::signer::sign(*key, *content, options);
  if (!signature) return failed(signature.error());
  if (auto ok = base::write_file(file + ".minisig", *signature); !ok) return failed(ok.error());
  ::chmod((file + ".minisig").c_str(), 0644);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen" && argc == 4) return keygen(argv[2], argv[3]);
  // argc counts the program's name: 4 means no comment, 5 means one. A comment with spaces has to
  // be quoted by the shell, since its words would otherwise raise argc past 5 and lead to the
  // usage text.
  if (command == "sign" && (argc == 4 || argc == 5)) return sign(argv[2], argv[3], argc == 5 ? argv[4] : "");
  return usage();
}
