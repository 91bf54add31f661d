// The engine's String.
#ifndef GODOT_STRING_HPP
#define GODOT_STRING_HPP

#include "Defs.hpp"

namespace godot {

// The engine's UTF-8 form of a String; its bytes live as long as it does.
class CharString {
	godot_char_string _char_string;

public:
	// Takes over p_contents, which the caller no longer destroys.
	explicit CharString(godot_char_string p_contents) :
		_char_string(p_contents) {}
	CharString(const CharString &) = delete;
	CharString &operator=(const CharString &) = delete;
	~CharString();

	// The bytes, followed by one NUL; never null.
	const char *get_data() const;
	int64_t length() const;
};

class String {
	godot_string _godot_string;

	friend class Variant;
	// Takes over p_contents, which the caller no longer destroys.
	explicit String(godot_string p_contents) :
		_godot_string(p_contents) {}

public:
	String();
	// p_utf8 is read as UTF-8 and copied; a null pointer gives the empty string.
	String(const char *p_utf8);
	String(const String &p_other);
	String &operator=(const String &p_other);
	~String();

	// A new buffer from godot_alloc holding the UTF-8 bytes and one NUL, which the caller
	// gives back with godot_free; null when the engine's allocator has no memory.
	char *alloc_c_string() const;
	CharString utf8() const;

	const godot_string *_native() const { return &_godot_string; }
};

} // namespace godot

#endif
