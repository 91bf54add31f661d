// A check the registration and wrapper suites share: that an engine message names one method.
#ifndef PLUGIN_TESTS_SUPPORT_H
#define PLUGIN_TESTS_SUPPORT_H

#include <cctype>
#include <string>

// Whether p_message names GDLaurelkeep.p_method, and not a longer method that begins the
// same way (getTrophy in getTrophyStat).
inline bool names_method(const std::string &p_message, const std::string &p_method) {
	const std::string full = "GDLaurelkeep." + p_method;
	for (size_t at = p_message.find(full); at != std::string::npos; at = p_message.find(full, at + 1)) {
		const size_t end = at + full.size();
		if (end == p_message.size() || !std::isalnum(static_cast<unsigned char>(p_message[end]))) {
			return true;
		}
	}
	return false;
}

#endif
