#pragma once
// A small writer of plain-text PDF documents, so that the seeded course materials are real files a reader
// can page through (US Letter pages, the standard Helvetica face, one line after another).
#include <string>
#include <vector>

namespace ovaro::devservice {

struct PdfPage {
  std::string heading;
  std::vector<std::string> lines;
};

// The bytes of a PDF 1.4 document with these pages, each with its heading in large type and its lines
// below it. Parentheses and backslashes in the text are escaped; other bytes are written as they are.
std::string write_text_pdf(const std::vector<PdfPage>& pages);

}  // namespace ovaro::devservice
