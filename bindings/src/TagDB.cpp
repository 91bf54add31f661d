// The type database: each known type tag with the tag of its base.
#include "TagDB.hpp"

#include <mutex>
#include <unordered_map>

namespace godot {

namespace {
std::mutex &tag_lock() {
	static std::mutex lock;
	return lock;
}
std::unordered_map<size_t, size_t> &parents() {
	static std::unordered_map<size_t, size_t> table;
	return table;
}
} // namespace

void _TagDB::register_type(size_t p_type_tag, size_t p_base_type_tag) {
	std::lock_guard<std::mutex> guard(tag_lock());
	parents()[p_type_tag] = p_base_type_tag;
}

size_t _TagDB::parent_of(size_t p_type_tag) {
	std::lock_guard<std::mutex> guard(tag_lock());
	auto found = parents().find(p_type_tag);
	return found == parents().end() ? 0 : found->second;
}

bool _TagDB::is_type_compatible(size_t p_want, size_t p_have) {
	// Bounded, so a damaged table cannot hang a caller.
	size_t tag = p_have;
	for (int depth = 0; tag != 0 && depth < 64; depth++, tag = parent_of(tag)) {
		if (tag == p_want) {
			return true;
		}
	}
	return false;
}

} // namespace godot
