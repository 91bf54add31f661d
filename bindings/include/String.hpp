// The engine's String.
#ifndef GODOT_STRING_HPP
#define GODOT_STRING_HPP

#include "Defs.hpp"

namespace godot {

class String {
	godot_string _godot_string;

	friend class Variant;
	friend class File;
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

	const godot_string *_native() const { return &_godot_string; }
};

} // namespace godot

#endif
