// Script objects made from native code, and the instance behind an engine object.
#include "Godot.hpp"
#include "Wrapped.hpp"

namespace godot {

namespace {

struct {
	godot_class_constructor constructor;
	godot_method_bind *set_library;
	godot_method_bind *set_class_name;
	godot_method_bind *new_;
} script_binds;

void init_script_binds() {
	script_binds.constructor = api->godot_get_class_constructor("NativeScript");
	script_binds.set_library = detail::method_bind("NativeScript", "set_library");
	script_binds.set_class_name = detail::method_bind("NativeScript", "set_class_name");
	script_binds.new_ = detail::method_bind("NativeScript", "new");
}

detail::EngineClass native_script_class("NativeScript", &init_script_binds);

} // namespace

namespace detail {

godot_object *new_script_object(const char *p_class) {
	if (!script_binds.constructor || !script_binds.set_library || !script_binds.set_class_name || !script_binds.new_ || !gdnlib) {
		return nullptr;
	}
	// Our own reference on the script for the length of the call; the new instance keeps
	// one of its own.
	Reference *script_ref = static_cast<Reference *>(new_wrapped(script_binds.constructor));
	if (!script_ref) {
		return nullptr;
	}
	godot_object *script_object = script_ref->_owner;
	if (!script_ref->init_ref()) {
		api->godot_object_destroy(script_object);
		return nullptr;
	}
	// set_library takes the library object itself; set_class_name a String.
	const void *library_args[] = { gdnlib };
	api->godot_method_bind_ptrcall(script_binds.set_library, script_object, library_args, nullptr);
	String name(p_class);
	const void *name_args[] = { name._native() };
	api->godot_method_bind_ptrcall(script_binds.set_class_name, script_object, name_args, nullptr);

	godot_variant_call_error error = {};
	godot_variant made = api->godot_method_bind_call(script_binds.new_, script_object, nullptr, 0, &error);
	godot_object *object = nullptr;
	if (error.error == GODOT_CALL_ERROR_CALL_OK && api->godot_variant_get_type(&made) == GODOT_VARIANT_TYPE_OBJECT) {
		object = api->godot_variant_as_object(&made);
	}
	if (object) {
		// The variant holds the object's only reference: take one for the caller before it goes.
		void *object_wrapper = nativescript_1_1_api->godot_nativescript_get_instance_binding_data(_RegisterState::language_index, object);
		if (!object_wrapper || !static_cast<Reference *>(object_wrapper)->reference()) {
			object = nullptr;
		}
	}
	api->godot_variant_destroy(&made);
	if (script_ref->unreference()) {
		script_ref->free();
	}
	return object;
}

void *script_instance_of(godot_object *p_object, size_t p_type_tag) {
	if (!p_object) {
		return nullptr;
	}
	const void *tag = nativescript_1_1_api->godot_nativescript_get_type_tag(p_object);
	if (!_TagDB::is_type_compatible(p_type_tag, reinterpret_cast<size_t>(tag))) {
		return nullptr;
	}
	return nativescript_api->godot_nativescript_get_userdata(p_object);
}

} // namespace detail
} // namespace godot
