"""The kelrma module: values, defaults, links, the lock, saving, upgrade,
MaterialX, redraws, errors and threads."""
import json
import math
import os
import pathlib
import subprocess
import sys
import threading

import pytest

import kelrma
from conftest import child_env, run_kelrma, run_python



def _f32(x):
    import struct
    return struct.unpack("f", struct.pack("f", x))[0]


# name, value given, value read back (floats rounded to the stored float)
ROUND_TRIPS = [
    ("twoSided", True, True),
    ("layers", -7, -7),
    ("ior", 1.45, _f32(1.45)),
    ("ior", 3, 3.0),
    ("diffuse", (0.8, 0.1, 0.1, 1.0), tuple(_f32(v) for v in (0.8, 0.1, 0.1, 1.0))),
    ("diffuse", [2.5, 0, 1e-3, 0.5], (2.5, 0.0, _f32(1e-3), 0.5)),
    ("normalOffset", (0.0, -1.0, 0.25), (0.0, -1.0, 0.25)),
    ("placement", tuple(float(i) for i in range(16)), tuple(float(i) for i in range(16))),
    ("finish", "gloss \"quoted\" ünïcode", "gloss \"quoted\" ünïcode"),
    ("grain", "textures/wood.png", "textures/wood.png"),
    ("grain", pathlib.Path("textures") / "oak.png", "textures/oak.png"),
]


@pytest.mark.parametrize("name,given,read", ROUND_TRIPS, ids=[f"{r[0]}-{type(r[1]).__name__}" for r in ROUND_TRIPS])
def test_values_of_every_kind_round_trip_through_the_file(doc_path, name, given, read):
    with kelrma.open(doc_path) as doc:
        shader = doc.materials["Red"].shader
        shader[name] = given
        assert shader[name] == read
        assert shader.parameter(name).stored
    with kelrma.open(doc_path) as doc:
        assert doc.materials["Red"].shader[name] == read
    shown = run_kelrma("show", "--json", str(doc_path))
    parameters = {p["name"]: p for p in json.loads(shown.stdout)["materials"][0]["shader"]["parameters"]}
    assert parameters[name]["stored"] is True


BAD_VALUES = [
    ("twoSided", 1, TypeError),
    ("layers", True, TypeError),
    ("layers", 2**31, ValueError),
    ("layers", 1.5, TypeError),
    ("ior", "1.5", TypeError),
    ("ior", 1e39, ValueError),
    ("ior", math.nan, ValueError),
    ("ior", math.inf, ValueError),
    ("ior", 1e-50, ValueError),
    ("diffuse", (1.0, 0.0, 0.0), ValueError),
    ("diffuse", "red", TypeError),
    ("diffuse", (1.0, "0", 0.0, 1.0), TypeError),
    ("finish", b"bytes", TypeError),
    ("finish", "a\0b", ValueError),
    ("grain", 3, TypeError),
    ("bump", 1.0, TypeError),
]


@pytest.mark.parametrize("name,value,error", BAD_VALUES, ids=[f"{r[0]}-{r[1]!r}" for r in BAD_VALUES])
def test_bad_values_raise_saying_what_the_parameter_takes_and_change_nothing(doc_path, name, value, error):
    before = doc_path.read_bytes()
    with kelrma.open(doc_path) as doc:
        shader = doc.materials["Red"].shader
        old = shader[name]
        with pytest.raises(error) as raised:
            shader[name] = value
        assert name in str(raised.value)
        assert shader[name] == old or (old is None and shader[name] is None)
        assert not doc.changed
    assert doc_path.read_bytes() == before


def test_unknown_names_raise_the_tools_messages(doc_path):
    with kelrma.open(doc_path) as doc:
        with pytest.raises(KeyError, match=r"scene\.kel: no material named 'Blue' \(materials: Red\)"):
            doc.materials["Blue"]
        shader = doc.materials["Red"].shader
        with pytest.raises(kelrma.Error, match=r'no parameter "nope" in shader KelSamplePlastic'):
            shader["nope"]
        with pytest.raises(kelrma.KindNotInstalled, match="unknown shader kind"):
            doc.add_material("Odd", kind="NoSuchKind")
        with pytest.raises(kelrma.Error, match="exists already"):
            doc.add_material("Red", kind="KelSamplePlastic")
        assert list(doc.materials) == ["Red"]
    with pytest.raises(kelrma.DocumentError, match="cannot read"):
        bad = doc_path.with_name("bad.kel")
        bad.write_text("{ not a document")
        kelrma.open(bad)
    with pytest.raises(kelrma.Error, match="no document at"):
        kelrma.open(doc_path.with_name("missing.kel"))


def test_an_edit_by_name_reads_only_what_changed_not_the_document(tmp_path):
    """Finding a material, setting its values and adding one do not walk the
    document: the cost of a script's edit does not grow with the document."""
    with kelrma.new(tmp_path / "many.kel") as doc:
        for i in range(200):
            doc.add_material("M%d" % i, kind="KelSamplePlastic")
        before = kelrma._kelrma.members_visited()
        doc.materials["M150"].shader["roughness"] = 0.5
        assert "M7" in doc.materials and "M200" not in doc.materials
        doc.add_material("New", kind="KelSamplePlastic").shader["layers"] = 2
        read = kelrma._kelrma.members_visited() - before
        assert read < 100, f"{read} members read for an add and two edits"
        doc.close()


def test_unset_shows_the_default_again_and_only_a_stored_value_is_a_change(doc_path):
    with kelrma.open(doc_path) as doc:
        shader = doc.materials["Red"].shader
        default = shader["ior"]
        assert not shader.parameter("ior").stored
        del shader["ior"]
        assert not doc.changed
        shader["ior"] = 2.0
        del shader["ior"]
        assert shader["ior"] == default
        assert not shader.parameter("ior").stored
    with kelrma.open(doc_path) as doc:
        assert not doc.materials["Red"].shader.parameter("ior").stored


def test_links_make_node_shaders_whose_parameters_are_set_like_any_other(doc_path):
    with kelrma.open(doc_path) as doc:
        shader = doc.materials["Red"].shader
        bump = shader.link("bump", "KelSampleBump")
        assert bump.kind == "KelSampleBump"
        first = bump.names[0]
        kind = bump.parameter(first).type
        assert shader.parameter("bump").node == "KelSampleBump"
        with pytest.raises(kelrma.Error, match="already linked"):
            shader.link("bump", "KelSampleBump")
        assert shader.node("bump").kind == "KelSampleBump"
        assert kind.startswith("KelRma")
    with kelrma.open(doc_path) as doc:
        shader = doc.materials["Red"].shader
        assert shader.parameter("bump").node == "KelSampleBump"
        shader.unlink("bump")
        assert shader.node("bump") is None
    with kelrma.open(doc_path) as doc:
        assert doc.materials["Red"].shader.parameter("bump").node is None


def test_an_exception_inside_the_block_saves_nothing(doc_path):
    before = doc_path.read_bytes()
    stamp = os.stat(doc_path).st_mtime_ns
    with pytest.raises(RuntimeError):
        with kelrma.open(doc_path) as doc:
            doc.materials["Red"].shader["ior"] = 2.0
            doc.add_material("Blue", kind="KelSampleMetal")
            raise RuntimeError("stop")
    assert doc_path.read_bytes() == before
    assert os.stat(doc_path).st_mtime_ns == stamp
    assert not [p for p in doc_path.parent.iterdir() if ".tmp-" in p.name]


def test_a_block_that_changed_nothing_leaves_the_file_as_it_was(doc_path):
    stamp = os.stat(doc_path)
    with kelrma.open(doc_path) as doc:
        shader = doc.materials["Red"].shader
        shader["layers"] = shader["layers"]  # the default: a first stored value is a change
    changed = os.stat(doc_path)
    assert changed.st_ino != stamp.st_ino
    with kelrma.open(doc_path) as doc:
        shader = doc.materials["Red"].shader
        shader["layers"] = shader["layers"]  # stored already, equal: no change
    assert os.stat(doc_path).st_ino == changed.st_ino


def test_the_lock_is_the_tools_and_a_timeout_names_the_holder(doc_path):
    with kelrma.open(doc_path) as doc:
        doc.materials["Red"].shader["layers"] = 3
        waited = run_kelrma("set", "--wait", "0", str(doc_path), "Red", "layers", "4")
        assert waited.returncode == 1 and "is being changed by" in waited.stderr
        child = run_python(
            "import kelrma, sys\n"
            "try:\n"
            f"    kelrma.open({str(doc_path)!r}, wait=0)\n"
            "except kelrma.LockTimeout as e:\n"
            "    print(e.pid); sys.exit(3)\n", cwd=doc_path.parent)
        assert child.returncode == 3, child.stderr
        assert int(child.stdout) == os.getpid()
    shown = run_kelrma("show", "--json", str(doc_path))
    layers = [p for p in json.loads(shown.stdout)["materials"][0]["shader"]["parameters"] if p["name"] == "layers"]
    assert layers[0]["value"] == 3


def test_two_python_processes_and_the_tool_lose_no_edit(doc_path):
    rounds = 12
    with kelrma.open(doc_path) as doc:
        for name in ("A", "B", "C"):
            doc.add_material(name, kind="KelSamplePlastic")
    script = (
        "import kelrma, sys\n"
        "name = sys.argv[1]\n"
        f"for i in range({rounds}):\n"
        f"    with kelrma.open({str(doc_path)!r}, wait=60) as doc:\n"
        "        shader = doc.materials[name].shader\n"
        "        shader['layers'] = shader['layers'] + 1\n")
    env = child_env()
    writers = [subprocess.Popen([sys.executable, "-c", script, name], env=env, stderr=subprocess.PIPE, text=True)
               for name in ("A", "B")]
    for i in range(rounds):
        done = run_kelrma("set", "--wait", "60", str(doc_path), "C", "layers", str(i + 2))
        assert done.returncode == 0, done.stderr
    for writer in writers:
        assert writer.wait(timeout=120) == 0, writer.stderr.read()
    with kelrma.open(doc_path) as doc:
        assert [doc.materials[n].shader["layers"] for n in ("A", "B", "C")] == [1 + rounds, 1 + rounds, 1 + rounds]


def test_upgrade_report_is_the_tools(tmp_path):
    """A version-1 document upgraded where version 2 of its kind is installed:
    the module's report is the one of `kelrma upgrade --dry-run --json`."""
    path = tmp_path / "old.kel"
    with kelrma.new(path) as doc:
        shader = doc.add_material("Red", kind="KelSamplePlastic").shader
        shader["diffuse"] = (0.1, 0.2, 0.3, 1.0)
        shader["roughness"] = 0.3
        shader["legacy"] = False
    demo = os.environ["KEL_DEMO_ROOT"]
    tool = run_kelrma("upgrade", "--dry-run", "--json", str(path), KEL_ROOTS=demo)
    assert tool.returncode == 0, tool.stderr
    child = run_python(
        "import kelrma, json\n"
        f"with kelrma.open({str(path)!r}) as doc:\n"
        "    dry = doc.upgrade(dry_run=True)\n"
        "    assert not doc.changed\n"
        "    real = doc.upgrade()\n"
        "    assert doc.changed\n"
        "print(json.dumps([dry, real]))\n", cwd=tmp_path, KEL_ROOTS=demo)
    assert child.returncode == 0, child.stderr
    dry, real = json.loads(child.stdout)
    expected = [list(line) for line in kelrma.upgrade_lines(json.loads(tool.stdout))]
    assert dry == expected == real
    assert any(line[2] == "kept" and line[1] == "diffuse" for line in expected)
    after = run_kelrma("show", "--json", str(path), KEL_ROOTS=demo)
    assert json.loads(after.stdout)["materials"][0]["shader"]["version"] == 2


def test_mtlx_export_and_import_are_the_tools(doc_path, tmp_path):
    out = tmp_path / "out.mtlx"
    with kelrma.open(doc_path) as doc:
        doc.materials["Red"].shader["ior"] = 1.25
        report = doc.export_mtlx(out)
        assert "1 material" in report
    assert "<surfacematerial" in out.read_text()
    with kelrma.new(tmp_path / "again.kel") as doc:
        doc.import_mtlx(out)
        assert doc.materials["Red"].shader["ior"] == 1.25
    with pytest.raises(kelrma.Error):
        with kelrma.new(tmp_path / "third.kel") as doc:
            doc.import_mtlx(tmp_path / "missing.mtlx")
    assert not (tmp_path / "third.kel").exists()


def test_redraws_come_for_real_changes_only(doc_path):
    with kelrma.open(doc_path) as doc:
        seen = []
        doc.on_redraw(lambda material: seen.append(material.name))
        shader = doc.materials["Red"].shader
        shader["ior"] = 2.0
        shader["ior"] = 2.0
        del shader["ior"]
        del shader["ior"]
        assert seen == ["Red", "Red"]


def test_a_failing_redraw_callback_is_reported_and_does_not_stop_the_change(doc_path, monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: reported.append(unraisable.exc_type))
    with kelrma.open(doc_path) as doc:
        doc.on_redraw(lambda material: 1 / 0)
        doc.materials["Red"].shader["ior"] = 2.0
        assert doc.materials["Red"].shader["ior"] == 2.0
    assert reported == [ZeroDivisionError]


def test_calls_from_another_thread_are_refused_while_a_document_is_open(doc_path):
    with kelrma.open(doc_path) as doc:
        shader = doc.materials["Red"].shader
        errors = []

        def other():
            try:
                shader["ior"] = 2.0
            except kelrma.WrongThread as error:
                errors.append(str(error))

        thread = threading.Thread(target=other)
        thread.start()
        thread.join()
        assert errors and "one thread" in errors[0]
        assert not shader.parameter("ior").stored


def test_kinds_by_usage(doc_path):
    materials = kelrma.kinds(usage="material")
    assert "KelSamplePlastic" in [k.name for k in materials]
    assert all("material" in k.usage for k in materials)
    textures = {k.name for k in kelrma.kinds(usage="texture")}
    assert "KelSamplePlastic" not in textures and textures
    assert {k.name for k in kelrma.kinds()} >= {k.name for k in materials} | textures
    with pytest.raises(kelrma.Error):
        kelrma.kinds(usage="nonsense")


def test_the_installed_module_imports_from_its_prefix(tmp_path):
    build = os.environ["KEL_BUILD_DIR"]
    prefix = tmp_path / "prefix"
    installed = subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], capture_output=True, text=True)
    assert installed.returncode == 0, installed.stderr
    site = next(prefix.glob("lib/python3*/dist-packages"))
    child = subprocess.run(
        [sys.executable, "-I", "-c",
         f"import sys; sys.path.insert(0, {str(site)!r}); import kelrma; "
         "print(kelrma.__file__); print(len(kelrma.kinds(usage='material')))"],
        cwd=tmp_path, env=child_env(), capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    where, count = child.stdout.split()
    assert where.startswith(str(prefix)) and int(count) > 0


def test_closing_a_document_leaves_no_component_alive(doc_path):
    import gc

    def work():
        with kelrma.open(doc_path) as doc:
            shader = doc.materials["Red"].shader
            if shader.node("bump"):
                shader.unlink("bump")
            bump = shader.link("bump", "KelSampleBump")
            bump[bump.names[0]]
            shader["diffuse"] = (1.0, 0.0, 0.0, 1.0)
            doc.upgrade(dry_run=True)
            doc.on_redraw(lambda material: None)
            shader["ior"] = 2.5
            doc.close()

    work()  # the first use of a kind may leave the manager's caches filled
    gc.collect()
    before = kelrma._kelrma.live_components()
    work()
    gc.collect()
    assert kelrma._kelrma.live_components() == before
