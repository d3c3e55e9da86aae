#pragma once
// The format of a kept file outside the database: its bytes sealed with AES-256-GCM under a key and a
// nonce of its own, the 16-byte tag after them. Sealed and opened in pieces, so that no file is ever held
// whole; the key and the nonce live only in the encrypted database, so the sealed file says nothing to
// whoever reads it outside the program, and a sealed file changed in any byte does not open.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/result.h"

namespace ovaro::db::kept::sealed_file {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kPieceSize = std::size_t{1} << 20;

// The raw bytes of a file's key and nonce.
struct Secret {
  std::string key;
  std::string nonce;
};

// A new random key and nonce, for one file only.
Result<Secret> new_secret();

// Reads `from` to its end and writes its bytes sealed to `to`, then syncs `to`. Errors: "its read ended before its
// end" when fewer bytes came than the file holds, "it changed while it was read" when its size, time of change or
// inode moved meanwhile (what was written then is not the file), the system's text, or the cipher's.
Status seal(const base::UniqueFd& from, const base::UniqueFd& to, const Secret& secret);

// Writes the bytes sealed in `from` to `to` and syncs `to`; "sealed file does not match its key" when every byte it
// holds was read and its tag does not match them (what was written then is not to be used). A read that ends before
// the copy's end ("its read ended before its end") or a copy that changed while it was read ("it changed while it was
// read") proves nothing. Errors otherwise: the system's text.
Status open(const base::UniqueFd& from, const base::UniqueFd& to, const Secret& secret);

// Whether `error`, an answer of `open`, says the sealed file can never open: its bytes or its key are not
// those it was sealed with, which no later try changes.
bool never_opens(std::string_view error);

}  // namespace ovaro::db::kept::sealed_file
