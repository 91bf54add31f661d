# Shared by the project's commands: installs the Debian packages a command needs.
# Sourced, not run.

# ensure_packages PACKAGE...: installs what is missing when root; otherwise prints the
# command that would and stops.
ensure_packages() {
	local missing=() p
	for p in "$@"; do
		if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
			missing+=("$p")
		fi
	done
	if [ ${#missing[@]} -eq 0 ]; then
		return 0
	fi
	if [ "$(id -u)" -eq 0 ]; then
		echo "Installing: ${missing[*]}"
		apt-get update -q
		DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
	else
		echo "These packages are missing: ${missing[*]}" >&2
		echo "Install them with:" >&2
		echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
		exit 1
	fi
}

# The packages every build needs.
BUILD_PACKAGES=(cmake g++ python3 dpkg-dev godot3-server)

jobs() {
	nproc 2>/dev/null || echo 4
}
