// The engine's reference-counted base class.
#ifndef GODOT_REFERENCE_HPP
#define GODOT_REFERENCE_HPP

#include "Object.hpp"

namespace godot {

class Reference : public Object {
public:
	static void *_detail_class_tag;

	static const char *___get_class_name() { return "Reference"; }
	static const char *___get_godot_class_name() { return "Reference"; }
	static size_t ___get_id() { return (size_t)_detail_class_tag; }
	static void ___init_method_bindings();

	// Takes the first reference of a new object (the engine counts it from one), or one
	// more of an object already referenced. False when the object is being freed.
	bool init_ref();
	bool reference();
	// Drops one reference; true when none is left and the caller is to free the object.
	bool unreference();
};

} // namespace godot

#endif
