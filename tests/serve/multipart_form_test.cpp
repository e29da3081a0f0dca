// The file field of an upload, as browsers and curl send it, and the bodies that are not one.
#include "host/serve/multipart_form.h"

#include <gtest/gtest.h>

namespace kg_serve {
namespace {

// The boundary itself begins with four dashes. A delimiter in the body puts two more in front,
// hence the six in part(), and the closing one adds two behind.
const std::string type = "multipart/form-data; boundary=----kgB0undary";

std::string part(const std::string& disposition, const std::string& data)
{
    // The line break after data belongs to the next delimiter and is not part of the field's
    // bytes.
    return "------kgB0undary\r\nContent-Disposition: " + disposition + "\r\nContent-Type: audio/midi\r\n\r\n" + data +
           "\r\n";
}

TEST(multipart_form, finds_the_file_field_among_others_with_its_bytes_as_sent)
{
    // The length is explicit because a zero byte would end a plain literal: 4 + 4 + 2 + 18 + 2 =
    // 30. The data hold a line break with two dashes, like the start of a delimiter, and end in a
    // line break that must be kept.
    const std::string bytes("MThd\0\0\0\x06\r\n--not-the-boundary\r\n", 30);
    const std::string body = part("form-data; name=\"title\"", "ignored") +
                             part("form-data; name=\"file\"; filename=\"Für Elise.mid\"", bytes) +
                             "------kgB0undary--\r\n";
    const form_file_t file = form_file(type, body, "file");
    EXPECT_EQ(file.file_name, "Für Elise.mid");
    EXPECT_EQ(file.bytes, bytes);
}

TEST(multipart_form, takes_the_content_type_as_browsers_and_curl_write_it)
{
    const std::string body = part("form-data; name=file; filename=a.mid", "x") + "------kgB0undary--\r\n";
    // The variations are letter case, a missing space, a quoted boundary and a parameter ahead of
    // it.
    for (const char* content_type : {"multipart/form-data; boundary=----kgB0undary",
                                     "Multipart/Form-Data;boundary=\"----kgB0undary\"",
                                     "multipart/form-data; charset=utf-8; boundary=----kgB0undary"}) {
        const form_file_t file = form_file(content_type, body, "file");
        EXPECT_EQ(file.bytes, "x") << content_type;
        EXPECT_EQ(file.file_name, "a.mid") << content_type;
    }
}

TEST(multipart_form, refuses_what_is_not_a_form_with_the_field)
{
    const struct {
        const char* what;
        std::string content_type, body;
    } cases[] = {
        {"another type", "audio/midi", "MThd"},
        {"no boundary", "multipart/form-data", part("form-data; name=\"file\"", "x")},
        {"no such field", type, part("form-data; name=\"song\"", "x") + "------kgB0undary--\r\n"},
        {"a part without its end", type, part("form-data; name=\"file\"", "x").substr(0, 80)},
        {"a head without its end", type, "------kgB0undary\r\nContent-Disposition: form-data; name=\"file\""},
        {"no part at all", type, "hello"},
        {"an empty body", type, ""},
    };
    // Each case must throw form_error; returning an empty file would fail.
    for (const auto& c : cases)
        EXPECT_THROW(form_file(c.content_type, c.body, "file"), form_error) << c.what;
}

} // namespace
} // namespace kg_serve
