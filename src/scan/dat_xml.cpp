// Logiqx XML DATs (DAT-o-MATIC's), read with expat as it streams through
// them: <datafile>, its <header>'s <name>, and each <game> or <machine>
// with its <rom> elements' attributes. Nothing in a DAT needs a DTD, so
// every entity declaration is refused where it is made, before anything can
// be expanded, and so is a reference to any entity but the five predefined
// ones; a character reference is plain text. Only a document whose first
// byte is '<' comes here (readDat), one in an encoding that keeps ASCII as
// it is, so that its start tags can be read as bytes.
#include "scan/dat_read.h"

// expat's header declares the billion-laughs bounds only where the
// library is built with DTD support, as Debian's is and the one built from
// its source (cmake/DebianSources.cmake) is.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace scan::dats {

namespace {

struct Reader {
	Reader(XML_Parser p, std::string_view in, const DatLimits &limits)
	    : parser(p), input(in), builder(limits)
	{
	}

	XML_Parser parser;
	std::string_view input;
	Builder builder;
	std::size_t depth = 0;
	bool inHeader = false;
	bool inHeaderName = false;
	bool inGame = false;
	std::string game;
	bool failed = false;
	DatError error;

	void fail(std::string reason)
	{
		if (failed) {
			return;
		}
		failed = true;
		error = DatError{static_cast<std::size_t>(XML_GetCurrentLineNumber(parser)),
				 std::move(reason)};
		XML_StopParser(parser, XML_FALSE);
	}

	void start(const char *name, const char **attributes)
	{
		const DatLimits &limits = builder.limits();
		if (++depth > limits.depth) {
			fail("elements nested deeper than " + std::to_string(limits.depth));
			return;
		}
		for (const char **a = attributes; *a != nullptr; a += 2) {
			if (std::strlen(a[1]) > limits.value) {
				fail(tooLong(limits));
				return;
			}
		}
		if (!ownEntities()) {
			return;
		}
		if (depth == 1) {
			if (std::strcmp(name, "datafile") != 0) {
				fail(std::string("not a Logiqx DAT: its root element is <") + name +
				     ">, not <datafile>");
			}
		} else if (depth == 2) {
			if (std::strcmp(name, "header") == 0) {
				inHeader = true;
			} else if (std::strcmp(name, "game") == 0 ||
				   std::strcmp(name, "machine") == 0) {
				inGame = true;
				game.clear();
				bool named = false;
				for (const char **a = attributes; *a != nullptr; a += 2) {
					if (std::strcmp(a[0], "name") == 0) {
						game = a[1];
						named = true;
					}
				}
				if (!named) {
					fail(std::string("a <") + name + "> without a name");
				}
			}
		} else if (depth == 3 && inHeader && std::strcmp(name, "name") == 0) {
			inHeaderName = true;
			builder.dat.name.clear();
		} else if (depth == 3 && inGame && std::strcmp(name, "rom") == 0) {
			rom(attributes);
		}
	}

	// Where the document names an external DTD, expat drops a reference
	// to an entity that it does not know from an attribute's value without
	// a word, as the DTD that it never reads might declare it: the start
	// tag's own bytes are read for one instead.
	bool ownEntities()
	{
		const XML_Index at = XML_GetCurrentByteIndex(parser);
		const int count = XML_GetCurrentByteCount(parser);
		if (at < 0 || count <= 0 || static_cast<std::size_t>(at) >= input.size()) {
			return true;
		}
		const std::string_view tag =
			input.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
		for (std::size_t amp = tag.find('&'); amp != std::string_view::npos;
		     amp = tag.find('&', amp + 1)) {
			const std::size_t end = tag.find(';', amp);
			const std::string_view name = tag.substr(
				amp + 1, end == std::string_view::npos ? 0 : end - amp - 1);
			if (name.empty() || name[0] == '#' || name == "amp" || name == "lt" ||
			    name == "gt" || name == "quot" || name == "apos") {
				continue;
			}
			fail("a reference to the entity " + std::string(name) +
			     ", which is not one of XML's own");
			return false;
		}
		return true;
	}

	void rom(const char **attributes)
	{
		RomFields fields;
		for (const char **a = attributes; *a != nullptr; a += 2) {
			std::string why = fields.set(a[0], a[1]);
			if (!why.empty()) {
				fail(std::move(why));
				return;
			}
		}
		std::string why = fields.whole();
		if (why.empty()) {
			fields.entry.game = game;
			why = builder.add(std::move(fields.entry));
		}
		if (!why.empty()) {
			fail(std::move(why));
		}
	}

	void end()
	{
		if (depth == 2) {
			inHeader = false;
			inGame = false;
		} else if (depth == 3) {
			inHeaderName = false;
		}
		--depth;
	}

	void text(const char *s, int length)
	{
		if (!inHeaderName || length <= 0) {
			return;
		}
		const auto n = static_cast<std::size_t>(length);
		if (builder.dat.name.size() + n > builder.limits().value) {
			fail(tooLong(builder.limits()));
			return;
		}
		builder.dat.name.append(s, n);
	}
};

Reader &reader(void *data)
{
	return *static_cast<Reader *>(data);
}

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **attributes)
{
	reader(data).start(name, attributes);
}

void XMLCALL onEnd(void *data, const XML_Char * /*name*/)
{
	reader(data).end();
}

void XMLCALL onText(void *data, const XML_Char *s, int length)
{
	reader(data).text(s, length);
}

void XMLCALL onEntityDeclaration(void *data, const XML_Char * /*name*/, int /*parameter*/,
				 const XML_Char * /*value*/, int /*length*/,
				 const XML_Char * /*base*/, const XML_Char * /*systemId*/,
				 const XML_Char * /*publicId*/, const XML_Char * /*notation*/)
{
	reader(data).fail("an entity declaration, which no DAT needs");
}

void XMLCALL onAttributeListDeclaration(void *data, const XML_Char * /*element*/,
					const XML_Char * /*name*/, const XML_Char * /*type*/,
					const XML_Char * /*value*/, int /*required*/)
{
	// Its defaults would be values that no start tag shows.
	reader(data).fail("an attribute list declaration, which no DAT needs");
}

// A reference that expat cannot resolve without the external DTD, which it
// is never given.
void XMLCALL onSkippedEntity(void *data, const XML_Char *name, int /*parameter*/)
{
	reader(data).fail(std::string("a reference to the entity ") + name +
			  ", which is not one of XML's own");
}

int XMLCALL onExternalEntity(XML_Parser /*parser*/, const XML_Char * /*context*/,
			     const XML_Char * /*base*/, const XML_Char * /*systemId*/,
			     const XML_Char * /*publicId*/)
{
	return XML_STATUS_ERROR;
}

} // namespace

DatRead readXml(std::string_view bytes, const DatLimits &limits)
{
	const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
		XML_ParserCreate(nullptr), XML_ParserFree);
	if (!parser) {
		return DatError{0, "out of memory"};
	}
	Reader r(parser.get(), bytes, limits);
	XML_SetUserData(parser.get(), &r);
	XML_SetElementHandler(parser.get(), onStart, onEnd);
	XML_SetCharacterDataHandler(parser.get(), onText);
	XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
	XML_SetAttlistDeclHandler(parser.get(), onAttributeListDeclaration);
	XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
	XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);
	XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
	// A second wall behind the refusal of every entity declaration:
	// expat's own defaults, stated.
	XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 100.0F);
	XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 8U << 20);

	// In as few pieces as an int allows (one, within the default limit):
	// a token split between pieces would be scanned again with each.
	std::size_t at = 0;
	do {
		const std::size_t piece = std::min<std::size_t>(bytes.size() - at, INT_MAX / 2);
		const bool last = at + piece == bytes.size();
		if (XML_Parse(parser.get(), bytes.data() + at, static_cast<int>(piece),
			      last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
			if (r.failed) {
				return std::move(r.error);
			}
			return DatError{
				static_cast<std::size_t>(XML_GetCurrentLineNumber(parser.get())),
				XML_ErrorString(XML_GetErrorCode(parser.get()))};
		}
		at += piece;
	} while (at < bytes.size());
	return r.builder.finish(static_cast<std::size_t>(XML_GetCurrentLineNumber(parser.get())));
}

} // namespace scan::dats
