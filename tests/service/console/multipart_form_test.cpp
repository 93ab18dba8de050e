// Reading the console's uploads: the parts of a multipart/form-data body, and the bodies refused.
#include <gtest/gtest.h>

#include <string>

#include "multipart_form.h"

namespace chati::service::testing {
namespace {

// The boundary is "----b7", so in the body each delimiter line is "--" plus it, "------b7", and
// the closing one adds "--".
constexpr const char* type = "multipart/form-data; boundary=----b7";

TEST(multipart_form, reads_text_fields_and_files_with_their_bytes) {
  // Only the CRLF directly before a delimiter is taken off the data. The file's own trailing CRLF
  // and the partial "------b" stay in the data.
  const std::string body =
      "------b7\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\nabc\r\n"
      "------b7\r\nContent-Disposition: form-data; name=\"file\"; filename=\"题目.csv\"\r\n"
      "Content-Type: text/csv\r\n\r\nquestion,answer\r\n\"a\r\n------b\",x\r\n\r\n------b7--\r\n";
  const auto parts = multipart_parts(type, body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "csrf");
  EXPECT_EQ((*parts)[0].data, "abc");
  // A part with no filename gets an empty file_name rather than no value.
  EXPECT_EQ((*parts)[0].file_name, "");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].file_name, "题目.csv");
  // Bytes that only look like the boundary, and line ends inside the file, are the file's.
  EXPECT_EQ((*parts)[1].data, "question,answer\r\n\"a\r\n------b\",x\r\n");
}

TEST(multipart_form, a_quoted_boundary_is_read) {
  // The quotes are removed and the space is kept, so the delimiter is "--a b". No CRLF is needed
  // after the closing one.
  const auto parts =
      multipart_parts("multipart/form-data; boundary=\"a b\"",
                      "--a b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--a b--");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].data, "1");
}

TEST(multipart_form, bodies_that_are_not_parts_are_refused) {
  // One well-formed part. Each case either adds its own closing delimiter or leaves the body
  // unclosed.
  const std::string part = "------b7\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n";
  const struct {
    const char* what;
    std::string content_type, body;
  } cases[] = {
      {"a form that is not multipart", "application/x-www-form-urlencoded", "x=1"},
      {"no boundary", "multipart/form-data", part + "------b7--"},
      {"an empty boundary", "multipart/form-data; boundary=", "--\r\n\r\n"},
      {"another boundary", "multipart/form-data; boundary=other", part + "------b7--"},
      {"no closing boundary", type, part},
      {"a part cut before its data", type,
       "------b7\r\nContent-Disposition: form-data; name=\"x\""},
      {"a part without a name", type,
       "------b7\r\nContent-Disposition: form-data\r\n\r\n1\r\n------b7--"},
      {"an empty body", type, ""},
  };
  // Each is refused as an empty result, and `what` names the case in a failure.
  for (const auto& c : cases) EXPECT_FALSE(multipart_parts(c.content_type, c.body)) << c.what;
}

}  // namespace
}  // namespace chati::service::testing
