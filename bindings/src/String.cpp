// The engine's String.
#include "String.hpp"

#include <string.h>

namespace godot {

String::String() {
	api->godot_string_new(&_godot_string);
}

String::String(const char *p_utf8) {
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

char *String::alloc_c_string() const {
	godot_char_string contents = api->godot_string_utf8(&_godot_string);
	const godot_int length = api->godot_char_string_length(&contents);
	char *result = static_cast<char *>(api->godot_alloc(static_cast<int>(length + 1)));
	if (result) {
		memcpy(result, api->godot_char_string_get_data(&contents), static_cast<size_t>(length));
		result[length] = '\0';
	}
	api->godot_char_string_destroy(&contents);
	return result;
}

} // namespace godot
