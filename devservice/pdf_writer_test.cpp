// The seeded documents must open in a real reader: the cross-reference table must point at each object,
// the page tree must count every page, and text with PDF delimiters must stay one string.
#include "devservice/pdf_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "devservice/seed.h"

namespace ovaro::devservice {
namespace {

// The byte offset of each object as the cross-reference table gives it (object 1 first).
std::vector<std::size_t> xref_offsets(const std::string& pdf) {
  auto start = pdf.rfind("startxref\n");
  EXPECT_NE(start, std::string::npos);
  auto table = std::stoul(pdf.substr(start + 10));
  EXPECT_EQ(pdf.compare(table, 5, "xref\n"), 0);
  auto count_at = pdf.find('\n', table + 5);
  auto count = std::stoul(pdf.substr(table + 7, count_at - table - 7));
  std::vector<std::size_t> offsets;
  std::size_t line = count_at + 1 + 20;  // after the free entry of object 0
  for (std::size_t n = 1; n < count; ++n, line += 20) offsets.push_back(std::stoul(pdf.substr(line, 10)));
  return offsets;
}

TEST(PdfWriter, EveryObjectIsWhereTheTableSaysAndEveryPageIsCounted) {
  for (std::size_t pages : {1u, 3u, 50u}) {
    std::vector<PdfPage> content(pages, PdfPage{"Heading", {"first line", "second line"}});
    auto pdf = write_text_pdf(content);
    auto offsets = xref_offsets(pdf);
    ASSERT_EQ(offsets.size(), 3 + 2 * pages) << pages << " pages";
    for (std::size_t n = 0; n < offsets.size(); ++n) {
      const auto header = std::to_string(n + 1) + " 0 obj\n";
      EXPECT_EQ(pdf.compare(offsets[n], header.size(), header), 0)
          << "object " << n + 1 << " of a " << pages << "-page document";
    }
    EXPECT_NE(pdf.find("/Count " + std::to_string(pages) + " >>"), std::string::npos);
    EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  }
}

TEST(PdfWriter, StreamLengthsMatchAndDelimitersInTextAreEscaped) {
  auto pdf = write_text_pdf({PdfPage{"f(x) = a\\b", {"(1) first"}}});
  EXPECT_NE(pdf.find("(f\\(x\\) = a\\\\b) Tj"), std::string::npos);
  EXPECT_NE(pdf.find("(\\(1\\) first) Tj"), std::string::npos);
  auto length_at = pdf.find("/Length ");
  auto length = std::stoul(pdf.substr(length_at + 8));
  auto body = pdf.find("stream\n", length_at) + 7;
  EXPECT_EQ(pdf.compare(body + length, 9, "endstream"), 0);
}

TEST(PdfWriter, TheSeededMaterialsArePagedDocuments) {
  auto state = build_seeded_state(1'700'000'000'000);
  ASSERT_TRUE(state) << state.error();
  const std::pair<const char*, int> documents[] = {{"materials/bio101-week1.pdf", 12},
                                                   {"materials/cs102-week1.pdf", 50}};
  for (const auto& [key, pages] : documents) {
    const auto& bytes = state->objects.at(key).bytes;
    EXPECT_TRUE(bytes.starts_with("%PDF-1.4\n")) << key;
    const auto count = std::to_string(pages);
    EXPECT_NE(bytes.find("/Count " + count + " >>"), std::string::npos) << key;
    EXPECT_NE(bytes.find("page " + count + " of " + count), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace ovaro::devservice
