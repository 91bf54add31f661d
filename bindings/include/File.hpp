// The engine's File (scripting class "_File"), as far as reading files needs it.
#ifndef GODOT_FILE_HPP
#define GODOT_FILE_HPP

#include "PoolArrays.hpp"
#include "Reference.hpp"
#include "String.hpp"

#include <stdint.h>

namespace godot {

class File : public Reference {
public:
	enum ModeFlags {
		READ = 1,
		WRITE = 2,
		READ_WRITE = 3,
		WRITE_READ = 7,
	};

	static void *_detail_class_tag;

	static const char *___get_class_name() { return "_File"; }
	static const char *___get_godot_class_name() { return "_File"; }
	static size_t ___get_id() { return (size_t)_detail_class_tag; }
	static void ___init_method_bindings();

	// A new engine File with no reference taken yet (hold it in a Ref), or null when the
	// engine gives none.
	static File *_new();

	// The engine's Error.
	int64_t open(String p_path, int64_t p_flags);
	void close();
	int64_t get_len();
	int64_t get_position();
	// Reads up to p_len bytes at the position (the engine takes a 32-bit length).
	PoolByteArray get_buffer(int64_t p_len);
};

} // namespace godot

#endif
