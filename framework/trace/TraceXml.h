// Text helpers of the XML trace file: escaping of attribute values and the
// file URL of the stylesheet instruction.
//
// The trace file is XML 1.0 in UTF-8 and must stay well-formed whatever a
// traced value holds, so every value goes through AppendXmlEscaped:
//   & < > " '          the predefined entity references
//   tab, LF, CR        character references (&#9; &#10; &#13;), so that a
//                      parser's attribute-value normalisation keeps them
//   other C0 controls  a visible placeholder "[0x01]": XML 1.0 allows them
//                      neither as characters nor as character references
//   invalid UTF-8, and U+FFFE / U+FFFF, which are no XML characters
//                      U+FFFD, once per maximal invalid sequence
#pragma once

#include <string>
#include <string_view>

namespace orx {

// Appends text to out, escaped for an XML attribute value (see above).
void AppendXmlEscaped(std::string& out, std::string_view text);
// The escaped form of text.
std::string EscapeXml(std::string_view text);

// "file://" and the path with every byte outside the URI path characters
// (unreserved, sub-delimiters, ':', '@', '/') percent-encoded, so that blanks,
// '#', '%', '?', quotes and non-ASCII bytes keep their meaning. An absolute
// path gives "file:///...". The result still needs AppendXmlEscaped for '&'
// and '\''.
std::string FileUrlFromPath(std::string_view path);

}  // namespace orx
