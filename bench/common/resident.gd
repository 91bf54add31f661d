# The engine process's resident memory, shared by the benchmarks and the soak.


# The resident size in bytes, from /proc/self/status; -1 when it gives none.
static func bytes():
	var f = File.new()
	if f.open("/proc/self/status", File.READ) != OK:
		return -1
	var line = f.get_line()
	while not f.eof_reached() and not line.begins_with("VmRSS:"):
		line = f.get_line()
	f.close()
	if not line.begins_with("VmRSS:"):
		return -1
	return line.trim_prefix("VmRSS:").trim_suffix("kB").strip_edges().to_int() * 1024
