// The engine's File. Ptrcall widths as the engine passes them: integers 64-bit, enums
// (Error, ModeFlags) 32-bit, String and PoolByteArray results assigned into a constructed value.
#include "File.hpp"

#include "Godot.hpp"

namespace godot {

// Null until ___init_method_bindings fills it, so ___get_id() gives 0 before that.
void *File::_detail_class_tag = nullptr;

namespace {

// Filled by ___init_method_bindings. A bind stays null when the engine lacks the method, so each
// caller below tests its own bind first.
struct {
	godot_class_constructor constructor;
	godot_method_bind *open;
	godot_method_bind *close;
	godot_method_bind *get_len;
	godot_method_bind *get_position;
	godot_method_bind *get_buffer;
} file_binds;

// Constructing this static only links File into the list. The init has to wait for
// init_engine_classes, because it calls through api, which is still null while statics are
// constructed.
detail::EngineClass file_class("_File", &File::___init_method_bindings);

int64_t call_int64(godot_method_bind *p_bind, godot_object *p_owner) {
	int64_t ret = 0;
	if (p_bind) {
		api->godot_method_bind_ptrcall(p_bind, p_owner, nullptr, &ret);
	}
	return ret;
}

} // namespace

void File::___init_method_bindings() {
	_detail_class_tag = detail::class_tag("_File");
	// The base tag is looked up by name because the order in which the classes' inits run is not
	// fixed, so Reference may not have its own tag yet.
	detail::register_engine_type("_File", _detail_class_tag, detail::class_tag("Reference"));
	file_binds.constructor = api->godot_get_class_constructor("_File");
	file_binds.open = detail::method_bind("_File", "open");
	file_binds.close = detail::method_bind("_File", "close");
	file_binds.get_len = detail::method_bind("_File", "get_len");
	file_binds.get_position = detail::method_bind("_File", "get_position");
	file_binds.get_buffer = detail::method_bind("_File", "get_buffer");
}

File *File::_new() {
	// The wrapper is allocated with the size of a plain _Wrapped, so the cast holds only while
	// File adds no fields.
	return static_cast<File *>(detail::new_wrapped(file_binds.constructor));
}

int64_t File::open(String p_path, int64_t p_flags) {
	int32_t error = 0;
	if (file_binds.open) {
		const void *args[] = { p_path._native(), &p_flags };
		api->godot_method_bind_ptrcall(file_binds.open, _owner, args, &error);
	}
	return error;
}

void File::close() {
	if (file_binds.close) {
		api->godot_method_bind_ptrcall(file_binds.close, _owner, nullptr, nullptr);
	}
}

int64_t File::get_len() {
	return call_int64(file_binds.get_len, _owner);
}

int64_t File::get_position() {
	return call_int64(file_binds.get_position, _owner);
}

PoolByteArray File::get_buffer(int64_t p_len) {
	// Constructed first because the engine assigns into it; without a bind the caller gets this
	// empty array.
	PoolByteArray ret;
	if (file_binds.get_buffer) {
		const void *args[] = { &p_len };
		api->godot_method_bind_ptrcall(file_binds.get_buffer, _owner, args, &ret._godot_array);
	}
	return ret;
}

} // namespace godot
