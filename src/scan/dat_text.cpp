// clrmamepro's text DATs, the format of older sets:
//   clrmamepro ( name "Nintendo - Game Boy" )
//   game ( name "..." rom ( name "..." size 32768 crc 46DF91AD sha1 ... ) )
// A block is a word and a parenthesised list of keys and values; a value
// is a word, a string in double quotes (no escapes, within one line) or a
// block. Blocks other than game and machine, and keys that matching does
// not use, are read past.
#include "scan/dat_read.h"

#include <utility>
#include <vector>

namespace scan::dats {

namespace {

// The text is a view into the DAT's bytes, without the quotes of a string, and stays empty for
// End, Open and Close. The line is the one where the token stands, for use in errors.
struct Token {
	enum Kind { End, Open, Close, Word, String } kind = End;
	std::string_view text;
	std::size_t line = 0;
};

// A recursive descent over tokens taken one at a time, never put back. A method that returns false
// has left the reason in error_, which read then returns; one that reads a block is given its Open
// token and consumes up to the matching Close.
class Reader {
public:
	Reader(std::string_view bytes, const DatLimits &limits) : bytes_(bytes), builder_(limits)
	{
	}

	DatRead read()
	{
		for (;;) {
			Token block;
			if (!next(block)) {
				return std::move(error_);
			}
			// The end is accepted only here, between blocks; within one, key makes it an error.
			if (block.kind == Token::End) {
				return builder_.finish(line_);
			}
			if (block.kind != Token::Word) {
				return DatError{block.line,
						"a block's name expected, not " + describe(block)};
			}
			Token open;
			if (!next(open)) {
				return std::move(error_);
			}
			if (open.kind != Token::Open) {
				return DatError{open.line, "( expected after " +
								   std::string(block.text) +
								   ", not " + describe(open)};
			}
			bool read = false;
			if (block.text == "game" || block.text == "machine") {
				read = readGame(open);
			} else if (block.text == "clrmamepro") {
				read = readHeader(open);
			} else {
				// Depth counts open parentheses: 1 for a top-level block, 2 for a block within it
				// such as a rom, 3 for one within a rom.
				read = skip(open, 1);
			}
			if (!read) {
				return std::move(error_);
			}
		}
	}

private:
	std::string_view bytes_;
	std::size_t at_ = 0;
	std::size_t line_ = 1;
	Builder builder_;
	DatError error_;

	bool fail(std::size_t line, std::string reason)
	{
		error_ = DatError{line, std::move(reason)};
		return false;
	}

	static std::string describe(const Token &token)
	{
		switch (token.kind) {
		case Token::End:
			return "the end of the DAT";
		case Token::Open:
			return "(";
		case Token::Close:
			return ")";
		default:
			break;
		}
		return "\"" + std::string(token.text) + "\"";
	}

	// Takes one token and leaves at_ just past it. The end is a token too, not a failure: false
	// means an unclosed string or a text over the limit.
	bool next(Token &token)
	{
		while (at_ < bytes_.size()) {
			const char c = bytes_[at_];
			if (c == '\n') {
				++line_;
			} else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
				break;
			}
			++at_;
		}
		token.line = line_;
		token.text = {};
		if (at_ == bytes_.size()) {
			token.kind = Token::End;
			return true;
		}
		const char c = bytes_[at_];
		if (c == '(' || c == ')') {
			token.kind = c == '(' ? Token::Open : Token::Close;
			++at_;
			return true;
		}
		std::size_t end = at_;
		if (c == '"') {
			// Stopping at a newline as well keeps a missing quote from swallowing the lines after
			// it, and keeps line_ right, since only the white space loop above counts lines.
			end = bytes_.find_first_of("\"\n", at_ + 1);
			if (end == std::string_view::npos || bytes_[end] != '"') {
				return fail(line_, "a string that is not closed on its line");
			}
			token.kind = Token::String;
			token.text = bytes_.substr(at_ + 1, end - at_ - 1);
			at_ = end + 1;
		} else {
			// A word holds at least one byte, because white space, parentheses and quotes were
			// dealt with above, so at_ moves on. A quote ends a word without a space: name"x"
			// gives the word name, then the string x.
			while (end < bytes_.size() && bytes_[end] != '(' && bytes_[end] != ')' &&
			       bytes_[end] != '"' && bytes_[end] != ' ' && bytes_[end] != '\t' &&
			       bytes_[end] != '\r' && bytes_[end] != '\n' && bytes_[end] != '\f' &&
			       bytes_[end] != '\v') {
				++end;
			}
			token.kind = Token::Word;
			token.text = bytes_.substr(at_, end - at_);
			at_ = end;
		}
		// This holds for keys and block names as well as values, and comes before any of them is
		// copied out of the DAT.
		if (token.text.size() > builder_.limits().value) {
			return fail(token.line, tooLong(builder_.limits()));
		}
		return true;
	}

	// The next key of the block that OPEN began, or its end: false on an
	// error, KEY's kind Close at the end.
	bool key(const Token &open, Token &k)
	{
		if (!next(k)) {
			return false;
		}
		if (k.kind == Token::End) {
			return fail(k.line, "the ( of line " + std::to_string(open.line) +
						    " is not closed");
		}
		if (k.kind == Token::Close || k.kind == Token::Word) {
			return true;
		}
		return fail(k.line, "a key expected, not " + describe(k));
	}

	// Where the value is an Open, its block is still unread: the caller has to read or skip it to
	// its Close, or its contents would pass for keys of the outer block.
	bool value(const Token &k, Token &v)
	{
		if (!next(v)) {
			return false;
		}
		if (v.kind == Token::Word || v.kind == Token::String || v.kind == Token::Open) {
			return true;
		}
		return fail(v.line, "the key " + std::string(k.text) + " without a value");
	}

	// Asked on entering a block, before reading on, so that the limit also bounds how deep skip
	// calls itself: with a depth of 32, the 33rd parenthesis is refused.
	bool deeper(const Token &open, std::size_t depth)
	{
		if (depth > builder_.limits().depth) {
			return fail(open.line, "parentheses nested deeper than " +
						       std::to_string(builder_.limits().depth));
		}
		return true;
	}

	// Past the rest of the block that OPEN began, DEPTH deep.
	bool skip(const Token &open, std::size_t depth)
	{
		if (!deeper(open, depth)) {
			return false;
		}
		// Even a block read past must pair its keys with values: ( a b c ) fails, as c has none.
		for (;;) {
			Token k;
			Token v;
			if (!key(open, k)) {
				return false;
			}
			if (k.kind == Token::Close) {
				return true;
			}
			if (!value(k, v)) {
				return false;
			}
			if (v.kind == Token::Open && !skip(v, depth + 1)) {
				return false;
			}
		}
	}

	bool readHeader(const Token &open)
	{
		for (;;) {
			Token k;
			Token v;
			if (!key(open, k)) {
				return false;
			}
			if (k.kind == Token::Close) {
				return true;
			}
			if (!value(k, v)) {
				return false;
			}
			if (v.kind == Token::Open) {
				if (!skip(v, 2)) {
					return false;
				}
			} else if (k.text == "name") {
				// A later name replaces an earlier one, unlike a game's, where a second is an
				// error.
				builder_.dat.name = std::string(v.text);
			}
		}
	}

	// The ROMs are gathered first and handed to builder_ at the end, since the game's name may
	// come after them in the block.
	bool readGame(const Token &open)
	{
		std::vector<DatEntry> roms;
		std::string name;
		bool named = false;
		for (;;) {
			Token k;
			Token v;
			if (!key(open, k)) {
				return false;
			}
			if (k.kind == Token::Close) {
				break;
			}
			if (!value(k, v)) {
				return false;
			}
			// A rom whose value is a plain word or string matches none of these branches and is
			// read past.
			if (k.text == "rom" && v.kind == Token::Open) {
				// Bounded as they are read, not only once their game
				// is whole.
				if (builder_.dat.entries.size() + roms.size() >=
				    builder_.limits().entries) {
					return fail(
						v.line,
						"more than " +
							std::to_string(builder_.limits().entries) +
							" ROM entries");
				}
				DatEntry entry;
				if (!readRom(v, entry)) {
					return false;
				}
				roms.push_back(std::move(entry));
			} else if (v.kind == Token::Open) {
				if (!skip(v, 2)) {
					return false;
				}
			} else if (k.text == "name") {
				if (named) {
					return fail(k.line, "a game's name given twice");
				}
				name = std::string(v.text);
				named = true;
			}
		}
		// The flag is tested, not the string, so a name given as "" is accepted.
		if (!named) {
			return fail(open.line, "a game without a name");
		}
		// A game without ROMs adds nothing and is no error in itself; finish objects only where
		// the whole DAT has no entry.
		for (DatEntry &entry : roms) {
			entry.game = name;
			std::string why = builder_.add(std::move(entry));
			if (!why.empty()) {
				return fail(open.line, std::move(why));
			}
		}
		return true;
	}

	// Sets entry only once the ROM is whole, with its game left for readGame to fill in.
	bool readRom(const Token &open, DatEntry &entry)
	{
		if (!deeper(open, 2)) {
			return false;
		}
		RomFields fields;
		for (;;) {
			Token k;
			Token v;
			if (!key(open, k)) {
				return false;
			}
			if (k.kind == Token::Close) {
				break;
			}
			if (!value(k, v)) {
				return false;
			}
			if (v.kind == Token::Open) {
				if (!skip(v, 3)) {
					return false;
				}
				continue;
			}
			// Keys that matching does not use come back as "" too, so only a repeated or malformed
			// field stops the reading.
			std::string why = fields.set(k.text, v.text);
			if (!why.empty()) {
				return fail(v.line, std::move(why));
			}
		}
		// Fields may come in any order, so what is lacking is known only at the Close; the error
		// names the line of the rom's parenthesis.
		std::string why = fields.whole();
		if (!why.empty()) {
			return fail(open.line, std::move(why));
		}
		entry = std::move(fields.entry);
		return true;
	}
};

} // namespace

DatRead readText(std::string_view bytes, const DatLimits &limits)
{
	// Tokens view the bytes only during this call; the Dat returned holds its own strings.
	return Reader(bytes, limits).read();
}

} // namespace scan::dats
