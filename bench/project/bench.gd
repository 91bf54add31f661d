extends SceneTree
# The benchmarks, all in one engine run, with the plug-in over a trophy library that answers
# at once. Each time figure compares the plug-in with a floor of the same shape, the two
# sides interleaved round by round; a figure is the median of the rounds' ratios, so a
# machine that slows down for a while slows both sides of the rounds it hits.
# Prints one line per figure, "figure: <name> <value> <target>" ("-" for context figures);
# it never judges a time, and exits non-zero only when it could not measure.

const Resident = preload("res://resident.gd")
const ROUNDS = 15
const CALLS = 200000
const MEMORY_CALLS = 1000000
const WARM_CALLS = 10000
const ROTATION = 100000
const READ_ROUNDS = 11
const BLOCK = 65536
const READ_BLOCKS = 512
const READ_SIZE = BLOCK * READ_BLOCKS
const READ_DIR = "user://"
const READ_FILE = "bench-32mib.bin"
const NAME = "some_trophy"
# Twenty characters, the memory figure's one name.
const MEMORY_NAME = "twenty_char_trophy_1"


# The floor a script author would write: a GDScript method of the same shape.
class ScriptFloor:
	extends Reference

	func getTrophyStat(_name):
		return 7


var broken = []


func _init():
	# Stays 1 unless every figure was measured: a crash or an early return can't pass.
	OS.exit_code = 1
	# The floors' library loads first: the engine keeps the libraries in a search tree that
	# it walks on every call, and the first one loaded is found soonest, so any advantage of
	# the order goes to the floors.
	var conversion = new_object("res://floor/convert_floor.gdns")
	var bare = new_object("res://floor/nothing_floor.gdns")
	var leaking = new_object("res://floor/leaking_floor.gdns")
	var trophies = new_object("res://addons/laurelkeep/laurelkeep.gdns")
	if trophies == null or conversion == null or bare == null or leaking == null:
		print("bench: the plug-in or the floor library did not load")
		quit(1)
		return
	if not make_read_file():
		print("bench: could not write the read benchmark's file")
		quit(1)
		return

	# Hands the double the plug-in's file callbacks, through which the read figure reads.
	if not trophies.start(true, ""):
		print("bench: start failed")
		quit(1)
		return

	call_overhead(trophies, conversion, bare, ScriptFloor.new())
	memory_per_call("memory_per_call_bytes", trophies, "getTrophy", "<1")
	scaling(trophies, conversion)
	read_time(trophies)
	memory_per_call("memory_per_call_leaking_control", leaking, "getTrophyStat", "-")

	Directory.new().remove(READ_DIR + READ_FILE)
	if broken.empty():
		quit(0)
	else:
		for why in broken:
			print("bench: ", why)
		quit(1)


func new_object(path):
	var script = load(path)
	if script == null:
		return null
	return script.new()


func figure(name, value, target):
	print("figure: %s %s %s" % [name, value, target])


func median(values):
	var sorted = values.duplicate()
	sorted.sort()
	var middle = sorted.size() / 2
	if sorted.size() % 2 == 1:
		return sorted[middle]
	return (sorted[middle - 1] + sorted[middle]) / 2.0


# Microseconds per call of getTrophyStat(name) on o, over n calls.
func time_calls(o, name, n):
	var start = OS.get_ticks_usec()
	for _i in n:
		o.getTrophyStat(name)
	return float(OS.get_ticks_usec() - start) / n


# Microseconds per call of getTrophyStat over every name of a rotation.
func time_rotation(o, rotation):
	var start = OS.get_ticks_usec()
	for name in rotation:
		o.getTrophyStat(name)
	return float(OS.get_ticks_usec() - start) / rotation.size()


# Runs each side once per round, in order, after one round that only warms up, and
# returns each side's times, one per round.
func interleave(sides, argument, rounds):
	var times = []
	for _side in sides:
		times.append([])
	for round_index in rounds + 1:
		for k in sides.size():
			var t
			if argument is Array:
				t = time_rotation(sides[k], argument)
			else:
				t = time_calls(sides[k], argument, CALLS)
			if round_index > 0:
				times[k].append(t)
	return times


# The median over the rounds of side a's time divided by side b's in the same round.
func median_ratio(a, b):
	var ratios = []
	for r in a.size():
		ratios.append(a[r] / b[r])
	return median(ratios)


func call_overhead(trophies, conversion, bare, script):
	var times = interleave([trophies, conversion, bare, script], NAME, ROUNDS)
	figure("call_overhead_ratio", "%.3f" % median_ratio(times[0], times[1]), "<1.2")
	figure("call_overhead_vs_bare_floor", "%.3f" % median_ratio(times[0], times[2]), "-")
	figure("call_overhead_vs_gdscript", "%.3f" % median_ratio(times[0], times[3]), "-")
	figure("call_us_getTrophyStat", "%.3f" % median(times[0]), "-")
	figure("call_us_conversion_floor", "%.3f" % median(times[1]), "-")
	figure("call_us_bare_floor", "%.3f" % median(times[2]), "-")
	figure("call_us_gdscript", "%.3f" % median(times[3]), "-")


# Resident memory of the engine process in bytes.
func resident():
	var bytes = Resident.bytes()
	if bytes < 0:
		broken.append("cannot read the resident memory from /proc/self/status")
		return 0
	return bytes


# Resident growth per call of p_object's p_method over MEMORY_CALLS calls of one name, after
# a warm-up. The leaking floor measured the same way shows that the figure sees a leak of
# one small copy per call.
func memory_per_call(p_figure, p_object, p_method, p_target):
	for _i in WARM_CALLS:
		p_object.call(p_method, MEMORY_NAME)
	var before = resident()
	for _i in MEMORY_CALLS:
		p_object.call(p_method, MEMORY_NAME)
	var grown = resident() - before
	figure(p_figure, "%.3f" % (float(grown) / MEMORY_CALLS), p_target)


# count distinct names of twenty characters, a set of their own for each count.
func distinct_names(count):
	var names = []
	for k in count:
		names.append("r%05d_%013d" % [count, k])
	return names


# ROTATION names taken from names in turn.
func rotation_of(names):
	var rotation = []
	rotation.resize(ROTATION)
	for k in ROTATION:
		rotation[k] = names[k % names.size()]
	return rotation


# Every name seen once, then memory over MEMORY_CALLS calls in rotation, then call time
# against the conversion floor on the same rotation. Returns the time ratio and the rotation.
func scale_with(trophies, conversion, count):
	var names = distinct_names(count)
	var rotation = rotation_of(names)
	var before_names = resident()
	for name in names:
		trophies.getTrophyStat(name)
	var seen = resident()
	for _pass in MEMORY_CALLS / ROTATION:
		for name in rotation:
			trophies.getTrophyStat(name)
	var after = resident()
	if count > 10:
		figure("scaling_memory_per_name_%d" % count, "%.1f" % (float(seen - before_names) / count), "-")
	figure("scaling_memory_after_seen_%d" % count, "%.3f" % (float(after - seen) / MEMORY_CALLS), "<1")

	var times = interleave([trophies, conversion], rotation, ROUNDS)
	var ratio = median_ratio(times[0], times[1])
	figure("scaling_ratio_%d" % count, "%.3f" % ratio, "-")
	figure("scaling_us_per_call_%d" % count, "%.3f" % median(times[0]), "-")
	return { "ratio": ratio, "rotation": rotation }


# First with a table of the few names seen so far, then after 10,000 more have joined it;
# last, the ten names again with the table grown, which parts the table's size from the
# cost of touching 10,000 names in turn.
func scaling(trophies, conversion):
	var small = scale_with(trophies, conversion, 10)
	var large = scale_with(trophies, conversion, 10000)
	figure("scaling_slowdown", "%.3f" % (large["ratio"] / small["ratio"]), "<1.1")
	var again = interleave([trophies, conversion], small["rotation"], ROUNDS)
	figure("scaling_ratio_10_in_grown_table", "%.3f" % median_ratio(again[0], again[1]), "-")


# Writes the read benchmark's file: 64 KiB blocks, each starting with its index (32 bits,
# little-endian) and otherwise one pattern, which the double samples as it reads.
func make_read_file():
	var block = PoolByteArray()
	block.resize(BLOCK)
	for j in BLOCK:
		block[j] = (j * 7 + 13) & 255
	var f = File.new()
	if f.open(READ_DIR + READ_FILE, File.WRITE) != OK:
		return false
	for b in READ_BLOCKS:
		block[0] = b & 255
		block[1] = (b >> 8) & 255
		block[2] = (b >> 16) & 255
		block[3] = (b >> 24) & 255
		f.store_buffer(block)
	f.close()
	return true


# The double reads the file through the callbacks in 64 KiB requests and answers every
# getTrophyStat with the byte count it read, or -1.
func time_plugin_read(trophies):
	var start = OS.get_ticks_usec()
	trophies.setGameFromFile(READ_FILE, READ_DIR)
	var t = OS.get_ticks_usec() - start
	var got = trophies.getTrophyStat("bytes")
	if got != READ_SIZE:
		broken.append("the plug-in's read gave %d bytes, not %d" % [got, READ_SIZE])
	return float(t)


func time_script_read():
	var start = OS.get_ticks_usec()
	var f = File.new()
	f.open(READ_DIR + READ_FILE, File.READ)
	var bytes = f.get_buffer(f.get_len())
	f.close()
	var t = OS.get_ticks_usec() - start
	if bytes.size() != READ_SIZE:
		broken.append("the script's read gave %d bytes, not %d" % [bytes.size(), READ_SIZE])
	return float(t)


func read_time(trophies):
	var plugin = []
	var script = []
	for round_index in READ_ROUNDS + 1:
		var a = time_plugin_read(trophies)
		var b = time_script_read()
		if round_index > 0:
			plugin.append(a)
			script.append(b)
	figure("read_time_ratio", "%.3f" % median_ratio(plugin, script), "<0.5")
	figure("read_ms_plugin", "%.2f" % (median(plugin) / 1000.0), "-")
	figure("read_ms_get_buffer", "%.2f" % (median(script) / 1000.0), "-")
