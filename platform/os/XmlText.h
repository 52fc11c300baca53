// The XML 1.0 rules on references and characters that pugixml does not
// enforce, checked once for every XML file this product reads (the registry
// store, the IVI configuration store).
//
// pugixml expands &amp; &lt; &gt; &quot; &apos; and character references,
// and keeps everything else as it is: an undefined entity reference
// ("&lol9;") or a stray '&' stays literal text, and "&#0;" becomes a NUL byte
// that silently cuts the name or value holding it. It also takes characters
// that XML 1.0 forbids (control characters other than tab, line feed and
// carriage return, surrogates, U+FFFE, U+FFFF), written raw or as references.
// A document with any of these is not well-formed XML (XML 1.0 sections 2.2,
// 2.4, 4.1 and the well-formedness constraint "Entity Declared"); the readers
// refuse it instead of reading something else than was written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace os {

// Where and how a document breaks those rules.
struct XmlTextFault {
  size_t offset = 0;  // of the first byte of the fault
  size_t line = 1;    // 1-based: one more than the line feeds before offset
  std::string what;   // what is wrong, for an error text ("the entity reference '&x;' is not defined ...")
};

// Offset of the first character, written as it is, that XML 1.0 does not
// allow (a control character other than tab, line feed and carriage return,
// U+FFFE, U+FFFF), or npos. Bytes that are not UTF-8 are skipped.
size_t FindNonXmlChar(std::string_view text) noexcept;

// The first fault of a document that pugixml has parsed without error, or
// nullopt. Character data and attribute values may hold only the five
// predefined entity references and character references to characters XML
// 1.0 allows, and every '&' must start one. Comments, CDATA sections,
// processing instructions and the document type declaration hold no
// references and are skipped for that check; the character check covers the
// whole text. Invalid UTF-8 is left to the readers, which check it already.
std::optional<XmlTextFault> FindXmlTextFault(std::string_view document);

}  // namespace os
