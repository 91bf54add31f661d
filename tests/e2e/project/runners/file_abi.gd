extends "res://runners/runner.gd"
# The binding layer's File, Ref, Reference, Object and PoolByteArray in the real engine,
# driven through the ABI probe and judged against the engine's own File from GDScript.

const PROBE = "res://probe/abi_probe.gdns"
const SAMPLE = "res://abi/sample.txt"
const MISSING = "res://abi/no-such-file.bin"
const FIVE_GIB = 5 * 1024 * 1024 * 1024
const NOT_OPEN = "File must be opened before use."

var Probe


func run():
	Probe = load(PROBE)
	check("the probe's NativeScript loads", Probe != null)
	if Probe == null:
		return false
	check_eq("a probe made by the engine is sound", Probe.new().selfCheck(), 0)

	check_reads(SAMPLE)
	check_reads(write_all_bytes())
	check_negative_length()
	check_long_file()
	check_references()
	check_missing_file()
	check_bare_file()
	check_script_new()
	return true


# The bytes of path as the engine's File reads them.
func bytes_of(path):
	var f = File.new()
	if f.open(path, File.READ) != OK:
		return PoolByteArray()
	var bytes = f.get_buffer(f.get_len())
	f.close()
	return bytes


# Every byte value, in a file under the user data directory, named by its OS path and by a
# name outside ASCII.
func write_all_bytes():
	var path = OS.get_user_data_dir() + "/tous-les-octets-é.bin"
	var bytes = PoolByteArray()
	for i in range(256):
		bytes.append(255 - i)
	var f = File.new()
	check_eq("write " + path, f.open(path, File.WRITE), OK)
	f.store_buffer(bytes)
	f.close()
	return path


func new_file_probe(path):
	var p = Probe.new()
	check(path + ": Ref::instance gives a File", p.fileNew())
	check_eq(path + ": open", p.fileOpen(path, File.READ), OK)
	return p


# The 64-bit value behind a probe result: its low 32 bits, and high() for the rest.
func whole(p, low):
	return (p.high() << 32) | (low & 0xFFFFFFFF)


func check_reads(path):
	var want = bytes_of(path)
	var n = want.size()
	check(path + ": the engine reads some bytes of it", n > 10, ": %d bytes" % n)
	var p = new_file_probe(path)
	check_eq(path + ": length", whole(p, p.fileLen()), n)
	check_eq(path + ": position at first", whole(p, p.filePosition()), 0)

	# The position goes on from row to row unless a row opens the file again. The engine gives
	# an array of the size asked for even when it read less; the bytes read are as many as
	# the position moved.
	var rows = [
		# label, open again first, length asked, array size, position after
		["zero length", false, 0, 0, 0],
		["a short read", false, 5, 5, 5],
		["the rest exactly", false, n - 5, n - 5, n],
		["at the end", false, 4, 4, n],
		["the whole file", true, n, n, n],
		["up to 3 bytes before the end", true, n - 3, n - 3, n - 3],
		["past the end", false, 10, 10, n],
	]
	for row in rows:
		var label = "%s: get_buffer(%d), %s" % [path, row[2], row[0]]
		if row[1]:
			check_eq(label + ": open again", p.fileOpen(path, File.READ), OK)
		var before = p.filePosition()
		check_eq(label + ": array size", p.fileGetBuffer(row[2]), row[3])
		check_eq(label + ": position after", whole(p, p.filePosition()), row[4])
		var wrong = []
		for i in range(row[4] - before):
			if p.byteAt(i) != want[before + i] or p.readAt(i) != want[before + i]:
				wrong.append(i)
		check_eq(label + ": bytes at these indices differ", wrong, [])

	var seen = instance_from_id(p.fileId())
	check(path + ": the engine sees the File open", seen.is_open())
	p.fileClose()
	check(path + ": close closes it", not seen.is_open())


func check_negative_length():
	var p = new_file_probe(SAMPLE)
	p.fileGetBuffer(2)
	expect_errors(1, "Length of buffer cannot be smaller than 0.")
	var size = p.fileGetBuffer(-1)
	end_expect()
	check_eq("get_buffer(-1): empty array", size, 0)
	check_eq("get_buffer(-1): position unchanged", p.filePosition(), 2)


# Lengths are 64-bit: a sparse file of 5 GiB and one byte.
func check_long_file():
	var path = OS.get_user_data_dir() + "/five-gib.bin"
	var f = File.new()
	check_eq("write " + path, f.open(path, File.WRITE), OK)
	f.seek(FIVE_GIB)
	f.store_8(1)
	f.close()
	var p = new_file_probe(path)
	check_eq(path + ": length past 4 GiB", whole(p, p.fileLen()), FIVE_GIB + 1)
	check_eq(path + ": a read at the start", p.fileGetBuffer(3), 3)
	check_eq(path + ": position after it", whole(p, p.filePosition()), 3)
	p.fileClose()
	Directory.new().remove(path)


# The engine of 3.2 has no reference count to read: the probe finds lower bounds by giving
# references back and taking them again, and a File that goes when its last holder goes, and
# not before, shows that no holder kept or lost one (a kept one also leaks at exit).
func check_references():
	var p = new_file_probe(SAMPLE)
	check_eq("the new File's wrapper: bits of what is wrong", p.fileWrapperFaults(), 0)

	# The wrapper's _owner is the engine File that GDScript finds by its id (a plain Object
	# variable in GDScript 3 holds no reference).
	var id = p.fileId()
	var seen = instance_from_id(id)
	check("the wrapper's _owner is a File", seen is File)
	if seen is File:
		check("the engine sees the probe's open", seen.is_open())
		check_eq("the engine sees the probe's path", seen.get_path(), SAMPLE)
		p.fileGetBuffer(7)
		check_eq("the engine sees the probe's position", seen.get_position(), 7)
	seen = null

	check("reference() takes one", p.fileReference())
	check("reference() makes two references", p.fileRefsAtLeast(2))
	check("unreference() of one of two is not the last", not p.fileUnreference())
	p.holdCopy()
	check("a Ref assigned from another holds a reference", p.fileRefsAtLeast(2))
	check("two more copies hold two more", p.twoCopiesHold(4))
	check("a move hands a reference over", p.moveHolds(3))

	p.dropFile()
	check("the File lives while a copy holds it", instance_from_id(id) != null)
	p.dropCopy()
	check("the last Ref frees the File", instance_from_id(id) == null)

	# A probe that goes holding a File frees it.
	p = new_file_probe(SAMPLE)
	id = p.fileId()
	p = null
	check("the holder's destruction frees the File", instance_from_id(id) == null)


func check_missing_file():
	var p = Probe.new()
	check(MISSING + ": Ref::instance gives a File", p.fileNew())
	check_eq(MISSING + ": open", p.fileOpen(MISSING, File.READ), ERR_FILE_NOT_FOUND)
	expect_errors(3, NOT_OPEN)
	var length = p.fileLen()
	var position = p.filePosition()
	var size = p.fileGetBuffer(4)
	end_expect()
	check_eq(MISSING + ": length", length, 0)
	check_eq(MISSING + ": position", position, 0)
	check_eq(MISSING + ": array size", size, 0)
	p.fileClose()
	var id = p.fileId()
	p.dropFile()
	check(MISSING + ": the File is freed", instance_from_id(id) == null)


func check_bare_file():
	var p = Probe.new()
	var id = p.newFileAndFree()
	check("File::_new with no Ref gives a File", id > 0)
	check_eq("its first reference is counted before anyone takes it: one unreference() is the last", p.noted(), 1)
	check("Object::free destroys it", instance_from_id(id) == null)


# GODOT_SCRIPT_CLASS's _new() from native code: a script object with one reference for
# the caller, who gives it back.
func check_script_new():
	var p = Probe.new()
	var id = p.childNew()
	check("_new() gives an object", id > 0)
	check_eq("_new()'s object: bits of what is wrong", p.childFaults(), 0)
	var child = instance_from_id(id)
	check("it is a Reference", child is Reference)
	if child != null:
		# _new() makes a NativeScript of its own for the class.
		check_eq("its script's class", child.get_script().get_class_name(), "AbiProbe")
		check("its script's library is the probe's", child.get_script().get_library() == Probe.get_library())
		check_eq("GDScript sees a sound instance", child.selfCheck(), 0)
	child = null
	check("the caller's reference is the last: giving it back frees the object", p.childRelease())
	check("the object is gone", instance_from_id(id) == null)
