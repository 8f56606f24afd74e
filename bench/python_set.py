"""Cost of one `shader["ior"] = x` from Python, and of reading it back, on a
document in memory under its lock. Run with the module on PYTHONPATH:

    PYTHONPATH=build/lib/python3.X/dist-packages python3 bench/python_set.py

Compare with `kelrma-bench --benchmark_filter=BM_KelrmaHostSetScalar`, the
host call the assignment ends in, from C++."""
import os
import tempfile
import timeit

import kelrma

with tempfile.TemporaryDirectory() as folder:
    with kelrma.new(os.path.join(folder, "bench.kel")) as doc:
        shader = doc.add_material("Red", kind="KelSamplePlastic").shader
        values = (1.25, 1.5)
        state = {"i": 0}

        def assign():
            state["i"] ^= 1
            shader["ior"] = values[state["i"]]

        def read():
            return shader["ior"]

        for name, call in (("set", assign), ("get", read)):
            number = 20000
            best = min(timeit.repeat(call, number=number, repeat=5)) / number
            print(f'shader["ior"] {name}: {best * 1e9:.0f} ns per call')
        doc.close()
