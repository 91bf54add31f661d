// The binding layer's type database: which type tag derives from which.
#ifndef GODOT_TAGDB_HPP
#define GODOT_TAGDB_HPP

#include <stddef.h>

namespace godot {

class _TagDB {
public:
	static void register_type(size_t p_type_tag, size_t p_base_type_tag);
	// The base tag recorded for p_type_tag, or 0 when the type is unknown.
	static size_t parent_of(size_t p_type_tag);
	// Whether an object of type p_have can be used where p_want is asked for.
	static bool is_type_compatible(size_t p_want, size_t p_have);
};

} // namespace godot

#endif
