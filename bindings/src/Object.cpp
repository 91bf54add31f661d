// The engine's Object and Reference.
#include "Object.hpp"

#include "Reference.hpp"

#include <string.h>

namespace godot {

// Caches the engine's class tags and method binds, then forwards reference-count calls on a
// wrapped _owner through them. Two static EngineClass objects carry the init callbacks; until
// Reference's callback has run, its three binds are null and the count calls return false.
void *Object::_detail_class_tag = nullptr;
void *Reference::_detail_class_tag = nullptr;

namespace {

struct {
	godot_method_bind *init_ref;
	godot_method_bind *reference;
	godot_method_bind *unreference;
} reference_binds;

detail::EngineClass object_class("Object", &Object::___init_method_bindings);
detail::EngineClass reference_class("Reference", &Reference::___init_method_bindings);

// The engine writes a bool result as one byte: read that byte alone, from a zeroed buffer.
bool call_bool(godot_method_bind *p_bind, godot_object *p_owner) {
	// False is the cautious answer: new_script_object gives up when init_ref() fails, and skips
	// free() when unreference() does.
	if (!p_bind) {
		return false;
	}
	unsigned char ret[8] = {};
	api->godot_method_bind_ptrcall(p_bind, p_owner, nullptr, ret);
	return ret[0] != 0;
}

} // namespace

void Object::___init_method_bindings() {
	_detail_class_tag = detail::class_tag("Object");
	detail::register_engine_type("Object", _detail_class_tag, nullptr);
}

// Checks no reference count, so for a Reference call it only after unreference() has returned
// true.
void Object::free() {
	api->godot_object_destroy(_owner);
}

void Reference::___init_method_bindings() {
	_detail_class_tag = detail::class_tag("Reference");
	// The base tag is looked up afresh, so this does not depend on Object's callback having run
	// first.
	detail::register_engine_type("Reference", _detail_class_tag, detail::class_tag("Object"));
	reference_binds.init_ref = detail::method_bind("Reference", "init_ref");
	reference_binds.reference = detail::method_bind("Reference", "reference");
	reference_binds.unreference = detail::method_bind("Reference", "unreference");
}

bool Reference::init_ref() {
	return call_bool(reference_binds.init_ref, _owner);
}

bool Reference::reference() {
	return call_bool(reference_binds.reference, _owner);
}

bool Reference::unreference() {
	return call_bool(reference_binds.unreference, _owner);
}

} // namespace godot
