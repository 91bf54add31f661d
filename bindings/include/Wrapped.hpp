// The root of every object of the binding layer, and the table of engine classes it binds.
#ifndef GODOT_WRAPPED_HPP
#define GODOT_WRAPPED_HPP

#include "Defs.hpp"

#include <stddef.h>

namespace godot {

// No constructor, destructor or virtual function: an object is its two fields, set by
// whoever makes it (the create function of a script class, the instance-binding
// function for an engine object).
class _Wrapped {
public:
	godot_object *_owner; // the engine object this one is bound to; owned by the engine
	size_t _type_tag;
};

namespace detail {

// One engine class that the binding layer wraps. Each class's unit defines one of these
// statically; Godot::gdnative_init runs every init once the tables are known, so a new
// engine type joins without a change here.
struct EngineClass {
	const char *name; // the engine's class name, e.g. "_File"
	void (*init)();	  // fetches the class tag and the method binds
	EngineClass *next;
	EngineClass(const char *p_name, void (*p_init)());
};

// Runs every EngineClass's init (called by Godot::gdnative_init).
void init_engine_classes();

// The engine's class tag of the class named p_name (null when the engine has none).
void *class_tag(const char *p_name);

// The engine's method bind, or null when the engine has no such method.
godot_method_bind *method_bind(const char *p_class, const char *p_method);

// A new engine object made by p_constructor, as our wrapper of it, with no reference taken
// yet; null when the engine gives no object or no wrapper.
_Wrapped *new_wrapped(godot_class_constructor p_constructor);

// Tells the engine which tag identifies p_class, and records it with its base in _TagDB.
void register_engine_type(const char *p_class, void *p_tag, void *p_base_tag);

} // namespace detail

} // namespace godot

#endif
