/*
 * Builds a PDF in two passes: the body of every object is composed as text first, then the objects
 * are written out one after another while their byte offsets are noted for the cross-reference
 * table. An object's number is its place in the vector plus one, so references made in the first
 * pass hold only while the order of the push_back calls stays the same.
 */
#include "devservice/pdf_writer.h"

#include <cstddef>
#include <cstdio>

namespace ovaro::devservice {
namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string ref(std::size_t object) { return std::to_string(object) + " 0 R"; }

std::string text_line(int size, int y, const std::string& text) {
  return "BT /F1 " + std::to_string(size) + " Tf 72 " + std::to_string(y) + " Td (" + escaped(text) + ") Tj ET\n";
}

std::string page_content(const PdfPage& page) {
  std::string content = text_line(20, 712, page.heading);
  int y = 676;
  for (const auto& line : page.lines) {
    content += text_line(12, y, line);
    y -= 18;
  }
  return content;
}

// One entry of the cross-reference table: exactly 20 bytes.
std::string xref_entry(std::size_t offset) {
  // 20 bytes plus the terminating null.
  char entry[21];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  return entry;
}

}  // namespace

std::string write_text_pdf(const std::vector<PdfPage>& pages) {
  // Objects: 1 catalogue, 2 page tree, 3 font, then a page and its content stream for each page.
  std::vector<std::string> objects;
  std::string kids;
  // Page n is object 4 + 2n and its content 5 + 2n: the second page (n = 1) is object 6 with
  // content 7.
  for (std::size_t n = 0; n < pages.size(); ++n) kids += ref(4 + 2 * n) + " ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t n = 0; n < pages.size(); ++n) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + ref(5 + 2 * n) +
                      " /Resources << /Font << /F1 3 0 R >> >> >>");
    auto content = page_content(pages[n]);
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }

  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t n = 0; n < objects.size(); ++n) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
  }
  const auto xref = pdf.size();
  // Counts the free entry of object 0 as well: 3 pages make 9 objects and a size of 10.
  const auto size = std::to_string(objects.size() + 1);
  pdf += "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (auto offset : offsets) pdf += xref_entry(offset);
  pdf += "trailer\n<< /Size " + size + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace ovaro::devservice
