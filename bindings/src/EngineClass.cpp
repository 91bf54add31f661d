// The table of wrapped engine classes and the lookups their set-up uses.
#include "Godot.hpp"
#include "Wrapped.hpp"

namespace godot {
namespace detail {

namespace {
// Zero-initialised before any constructor runs, so registration order does not matter.
EngineClass *engine_classes = nullptr;
} // namespace

EngineClass::EngineClass(const char *p_name, void (*p_init)()) :
	name(p_name), init(p_init), next(engine_classes) {
	engine_classes = this;
}

void init_engine_classes() {
	for (EngineClass *c = engine_classes; c; c = c->next) {
		c->init();
	}
}

void *class_tag(const char *p_name) {
	godot_string_name name;
	api->godot_string_name_new_data(&name, p_name);
	void *tag = core_1_2_api->godot_get_class_tag(&name);
	api->godot_string_name_destroy(&name);
	return tag;
}

godot_method_bind *method_bind(const char *p_class, const char *p_method) {
	return api->godot_method_bind_get_method(p_class, p_method);
}

_Wrapped *new_wrapped(godot_class_constructor p_constructor) {
	if (!p_constructor) {
		return nullptr;
	}
	godot_object *object = p_constructor();
	if (!object) {
		return nullptr;
	}
	void *wrapper = nativescript_1_1_api->godot_nativescript_get_instance_binding_data(_RegisterState::language_index, object);
	if (!wrapper) {
		// Nobody holds the new object yet: without a wrapper it is of no use.
		api->godot_object_destroy(object);
		return nullptr;
	}
	return static_cast<_Wrapped *>(wrapper);
}

void register_engine_type(const char *p_class, void *p_tag, void *p_base_tag) {
	_TagDB::register_type(reinterpret_cast<size_t>(p_tag), reinterpret_cast<size_t>(p_base_tag));
	nativescript_1_1_api->godot_nativescript_set_global_type_tag(_RegisterState::language_index, p_class, p_tag);
}

} // namespace detail
} // namespace godot
