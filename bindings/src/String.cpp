// The engine's String.
#include "String.hpp"

#include <string.h>

namespace godot {

// Wraps one engine string handle, initialised by every constructor and destroyed once. UTF-8 text
// leaves through CharString, which owns the converted buffer, or through alloc_c_string, which
// copies that buffer into engine-allocated memory.
String::String() {
	api->godot_string_new(&_godot_string);
}

String::String(const char *p_utf8) {
	// A null pointer becomes an empty string, so the handle is valid for the destructor either
	// way.
	if (p_utf8) {
		_godot_string = api->godot_string_chars_to_utf8(p_utf8);
	} else {
		api->godot_string_new(&_godot_string);
	}
}

String::String(const String &p_other) {
	api->godot_string_new_copy(&_godot_string, &p_other._godot_string);
}

String &String::operator=(const String &p_other) {
	if (this != &p_other) {
		api->godot_string_destroy(&_godot_string);
		api->godot_string_new_copy(&_godot_string, &p_other._godot_string);
	}
	return *this;
}

String::~String() {
	api->godot_string_destroy(&_godot_string);
}

// The caller owns the result and must release it with the engine's allocator; it is null if
// allocation fails. For "abc", length is 3, four bytes are allocated and result[3] holds the
// terminator.
char *String::alloc_c_string() const {
	const CharString contents = utf8();
	const int64_t length = contents.length();
	char *result = static_cast<char *>(api->godot_alloc(static_cast<int>(length + 1)));
	if (result) {
		memcpy(result, contents.get_data(), static_cast<size_t>(length));
		result[length] = '\0';
	}
	return result;
}

CharString String::utf8() const {
	return CharString(api->godot_string_utf8(&_godot_string));
}

CharString::~CharString() {
	api->godot_char_string_destroy(&_char_string);
}

const char *CharString::get_data() const {
	const char *data = api->godot_char_string_get_data(&_char_string);
	// Callers such as memcpy never get null, even for an empty string.
	return data ? data : "";
}

int64_t CharString::length() const {
	return api->godot_char_string_length(&_char_string);
}

} // namespace godot
