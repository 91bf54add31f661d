// A test-only GDNative library: script class AbiProbe drives the binding layer's File,
// Ref, Reference, Object and PoolByteArray in the real engine, so that a wrong width, an
// unconstructed return buffer or a missing method bind shows up in GDScript. Results go
// back as bool and int only; a 64-bit result returns its low 32 bits and keeps the whole
// value for high().
#include <stdint.h>

#include <Defs.hpp>
#include <File.hpp>
#include <Godot.hpp>
#include <PoolArrays.hpp>
#include <Ref.hpp>
#include <Reference.hpp>
#include <String.hpp>
#include <utility>

using godot::File;
using godot::PoolByteArray;
using godot::Ref;
using godot::String;

namespace {

// The engine's own view of an object, fetched here rather than through the binding layer
// so that it can judge the binding layer.
godot_method_bind *instance_id_bind() {
	static godot_method_bind *bind = godot::api->godot_method_bind_get_method("Object", "get_instance_id");
	return bind;
}

int64_t instance_id_of(godot_object *p_object) {
	int64_t id = -1;
	if (p_object && instance_id_bind()) {
		godot::api->godot_method_bind_ptrcall(instance_id_bind(), p_object, nullptr, &id);
	}
	return id;
}

void *engine_class_tag(const char *p_class) {
	godot_string_name name;
	godot::api->godot_string_name_new_data(&name, p_class);
	void *tag = godot::core_1_2_api->godot_get_class_tag(&name);
	godot::api->godot_string_name_destroy(&name);
	return tag;
}

// Whether p_object has at least p_count references, found without changing the count: the
// engine of 3.2 offers no reference count to read, but unreference() tells whether it gave
// back the last one. p_count - 1 of them are given back and taken again. When the count is
// lower, the last is given back too and the object is left to leak, which the engine reports
// at exit.
bool references_at_least(godot::Reference *p_object, int p_count) {
	if (!p_object) {
		return false;
	}
	for (int i = 1; i < p_count; i++) {
		if (p_object->unreference()) {
			return false;
		}
	}
	for (int i = 1; i < p_count; i++) {
		p_object->reference();
	}
	return true;
}

// What init() leaves in an instance, to show that a script object made from native code
// ran it.
constexpr int init_marker = 0x5eed;

} // namespace

// Made by the engine (AbiProbe.new() in GDScript) or by AbiProbe::_new(); the engine owns
// it through its reference count. The Refs it holds are released when it is destroyed.
class AbiProbe : public godot::Reference {
	GODOT_SCRIPT_CLASS(AbiProbe, godot::Reference)

	int marker;
	Ref<File> file;		 // the File under test
	Ref<File> copy;		 // a second holder of the same File
	PoolByteArray bytes; // what the last get_buffer returned
	int64_t value;		 // the last 64-bit result, whole
	// A script object made by childNew(), with the one reference that _new() gives the
	// caller; childRelease() gives it back (one left behind shows as a leak at exit).
	AbiProbe *child;

	int low(int64_t p_value) {
		value = p_value;
		return static_cast<int>(static_cast<uint32_t>(p_value));
	}

	// 0 when p_probe is a sound instance of this class. Otherwise 1: no instance; 2: no engine
	// object; or the sum of 4: a wrong _type_tag, 8: the engine holds another type tag for the
	// object, 16: the engine's user data is another instance, 32: _init did not run.
	static int instance_faults(AbiProbe *p_probe) {
		if (!p_probe) {
			return 1;
		}
		if (!p_probe->_owner) {
			return 2;
		}
		int faults = 0;
		if (p_probe->_type_tag != ___get_id()) {
			faults |= 4;
		}
		if (godot::nativescript_1_1_api->godot_nativescript_get_type_tag(p_probe->_owner) != reinterpret_cast<const void *>(___get_id())) {
			faults |= 8;
		}
		if (godot::nativescript_api->godot_nativescript_get_userdata(p_probe->_owner) != p_probe) {
			faults |= 16;
		}
		if (p_probe->marker != init_marker) {
			faults |= 32;
		}
		return faults;
	}

public:
	static void _register_methods();

	void _init() {
		marker = init_marker;
		child = nullptr;
	}

	int high() { return static_cast<int>(value >> 32); }

	int selfCheck() { return instance_faults(this); }

	// File, made by Ref::instance through File::_new.
	bool fileNew() {
		file.instance();
		return file.is_valid();
	}

	// 0 when the wrapper of the new File is bound to its engine object with the engine's tag
	// of _File. Otherwise 1: no File; 2: no engine object; or the sum of 4: File's type tag is
	// not the engine's, 8: a wrong _type_tag, 16: the engine's binding of the object is
	// another wrapper.
	int fileWrapperFaults() {
		if (!file.is_valid()) {
			return 1;
		}
		if (!file->_owner) {
			return 2;
		}
		int faults = 0;
		if (File::___get_id() == 0 || File::___get_id() != reinterpret_cast<size_t>(engine_class_tag("_File"))) {
			faults |= 4;
		}
		if (file->_type_tag != File::___get_id()) {
			faults |= 8;
		}
		if (godot::nativescript_1_1_api->godot_nativescript_get_instance_binding_data(godot::_RegisterState::language_index, file->_owner) != file.ptr()) {
			faults |= 16;
		}
		return faults;
	}

	int fileId() { return file.is_valid() ? static_cast<int>(instance_id_of(file->_owner)) : -1; }

	// The path goes through UTF-8 and back, the way the file callbacks receive names.
	int fileOpen(String p_path, int p_mode) {
		char *utf8 = p_path.alloc_c_string();
		if (!utf8) {
			return -1;
		}
		const int error = static_cast<int>(file->open(String(utf8), p_mode));
		godot::api->godot_free(utf8);
		return error;
	}

	void fileClose() { file->close(); }
	int fileLen() { return low(file->get_len()); }
	int filePosition() { return low(file->get_position()); }

	// The returned array's size; its bytes stay for byteAt and readAt.
	int fileGetBuffer(int p_len) {
		bytes = file->get_buffer(p_len);
		return low(bytes.size());
	}

	int byteAt(int p_index) { return bytes[p_index]; }

	// The same byte through a read access; -1 outside the array.
	int readAt(int p_index) {
		if (p_index < 0 || p_index >= bytes.size()) {
			return -1;
		}
		PoolByteArray::Read access = bytes.read();
		return access.ptr() ? access.ptr()[p_index] : -1;
	}

	bool fileRefsAtLeast(int p_count) { return references_at_least(file.ptr(), p_count); }
	bool fileReference() { return file->reference(); }
	bool fileUnreference() { return file->unreference(); }

	void holdCopy() { copy = file; }
	void dropCopy() { copy.unref(); }
	void dropFile() { file.unref(); }

	// Whether, while two more holders exist (one copied from file, one from that copy), the
	// File has at least p_count references.
	bool twoCopiesHold(int p_count) {
		Ref<File> a(file);
		Ref<File> b(a);
		return references_at_least(b.ptr(), p_count);
	}

	// Whether, after a copy is moved into another holder, the moved-from holder is empty and
	// the File has at least p_count references.
	bool moveHolds(int p_count) {
		Ref<File> a(file);
		Ref<File> b(std::move(a));
		return !a.is_valid() && references_at_least(b.ptr(), p_count);
	}

	// Makes a File with no holder, notes whether one unreference() is its last (the engine
	// counts a new object's first reference from the start), frees it with Object::free and
	// returns its instance id, which must then name no object.
	int newFileAndFree() {
		File *bare = File::_new();
		if (!bare) {
			return -1;
		}
		const int64_t id = instance_id_of(bare->_owner);
		value = bare->unreference() ? 1 : 0;
		bare->free();
		return static_cast<int>(id);
	}

	// What newFileAndFree noted: 1 when the unreference() was the last.
	int noted() { return static_cast<int>(value); }

	// A script object of this class made from native code; its instance id, or -1.
	int childNew() {
		child = _new();
		return child ? static_cast<int>(instance_id_of(child->_owner)) : -1;
	}

	int childFaults() { return instance_faults(child); }

	// Gives back the reference from _new(); true when it was the last and the child is freed.
	bool childRelease() {
		if (!child) {
			return false;
		}
		const bool last = child->unreference();
		if (last) {
			child->free();
		}
		child = nullptr;
		return last;
	}
};

void AbiProbe::_register_methods() {
	godot::register_method("high", &AbiProbe::high);
	godot::register_method("selfCheck", &AbiProbe::selfCheck);
	godot::register_method("fileNew", &AbiProbe::fileNew);
	godot::register_method("fileWrapperFaults", &AbiProbe::fileWrapperFaults);
	godot::register_method("fileId", &AbiProbe::fileId);
	godot::register_method("fileOpen", &AbiProbe::fileOpen);
	godot::register_method("fileClose", &AbiProbe::fileClose);
	godot::register_method("fileLen", &AbiProbe::fileLen);
	godot::register_method("filePosition", &AbiProbe::filePosition);
	godot::register_method("fileGetBuffer", &AbiProbe::fileGetBuffer);
	godot::register_method("byteAt", &AbiProbe::byteAt);
	godot::register_method("readAt", &AbiProbe::readAt);
	godot::register_method("fileRefsAtLeast", &AbiProbe::fileRefsAtLeast);
	godot::register_method("fileReference", &AbiProbe::fileReference);
	godot::register_method("fileUnreference", &AbiProbe::fileUnreference);
	godot::register_method("holdCopy", &AbiProbe::holdCopy);
	godot::register_method("dropCopy", &AbiProbe::dropCopy);
	godot::register_method("dropFile", &AbiProbe::dropFile);
	godot::register_method("twoCopiesHold", &AbiProbe::twoCopiesHold);
	godot::register_method("moveHolds", &AbiProbe::moveHolds);
	godot::register_method("newFileAndFree", &AbiProbe::newFileAndFree);
	godot::register_method("noted", &AbiProbe::noted);
	godot::register_method("childNew", &AbiProbe::childNew);
	godot::register_method("childFaults", &AbiProbe::childFaults);
	godot::register_method("childRelease", &AbiProbe::childRelease);
}

#define ABI_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

ABI_PROBE_EXPORT void godot_gdnative_init(godot_gdnative_init_options *o) {
	godot::Godot::gdnative_init(o);
}

ABI_PROBE_EXPORT void godot_gdnative_terminate(godot_gdnative_terminate_options *o) {
	godot::Godot::gdnative_terminate(o);
}

ABI_PROBE_EXPORT void godot_nativescript_init(void *handle) {
	godot::Godot::nativescript_init(handle);
	godot::register_class<AbiProbe>();
}
