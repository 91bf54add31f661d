// The engine's Object, as far as the plug-in uses it.
#ifndef GODOT_OBJECT_HPP
#define GODOT_OBJECT_HPP

#include "Wrapped.hpp"

namespace godot {

class Object : public _Wrapped {
public:
	static void *_detail_class_tag;

	static const char *___get_class_name() { return "Object"; }
	static const char *___get_godot_class_name() { return "Object"; }
	static size_t ___get_id() { return (size_t)_detail_class_tag; }
	static void ___init_method_bindings();

	// Destroys the engine object, and with it this wrapper: neither may be used afterwards.
	// The engine's "free" has no method bind; the core API destroys the object.
	void free();
};

} // namespace godot

#endif
