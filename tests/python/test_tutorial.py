"""docs/python.md's snippets, run in order in one folder, each in a fresh
interpreter; and its types checked by mypy --strict on an example script."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

from conftest import child_env, run_python

DOC = pathlib.Path(os.environ["KEL_SOURCE_DIR"]) / "docs" / "python.md"
BLOCKS = re.findall(r"^```(python|csv)\n(.*?)^```", DOC.read_text(), re.S | re.M)


def test_the_tutorial_runs_as_written(tmp_path):
    outputs = []
    for language, text in BLOCKS:
        if language == "csv":
            (tmp_path / "materials.csv").write_text(text)
            continue
        # The upgrade step runs where a newer version of the plastic kind is installed.
        extra = {"KEL_ROOTS": os.environ["KEL_DEMO_ROOT"]} if "doc.upgrade()" in text else {}
        done = run_python(text, cwd=tmp_path, **extra)
        assert done.returncode == 0, f"{text}\n{done.stderr}"
        outputs.append(done.stdout)
    assert len(outputs) == 5
    assert "101 materials" in outputs[2]
    older = int(re.search(r"(\d+) materials have an older shader", outputs[3]).group(1))
    assert older == 51  # the plastics: Plastic and the 50 copies of Red
    assert "101 materials imported" in outputs[4]


EXAMPLE = '''
import kelrma

def roughest(path: str) -> tuple[str, float]:
    with kelrma.open(path, wait=1.5) as doc:
        best = ("", -1.0)
        for material in doc.materials.values():
            shader: kelrma.Shader = material.shader
            if "roughness" in shader:
                value = float(shader["roughness"])
                best = max(best, (material.name, value), key=lambda pair: pair[1])
        lines: list[kelrma.UpgradeLine] = doc.upgrade(dry_run=True)
        print(len(lines), [k.name for k in kelrma.kinds(usage="material")])
        return best
'''


def test_scripts_using_the_module_pass_mypy_strict(tmp_path):
    if subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode != 0:
        pytest.skip("mypy is not installed (tools/install-deps installs it)")
    script = tmp_path / "example.py"
    script.write_text(EXAMPLE)
    env = child_env(MYPYPATH=os.environ.get("PYTHONPATH", ""))
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                              "--cache-dir", str(tmp_path / "cache"), str(script)],
                             env=env, capture_output=True, text=True, cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout + checked.stderr
