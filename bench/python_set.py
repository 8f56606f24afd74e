"""Cost of one `shader["ior"] = x` from Python, and of reading it back, on a
document in memory under its lock; then the cost of one edit and of one
`add_material` by name on documents of 1,000 and 100,000 materials, which
does not grow with the document. Run with the module on PYTHONPATH:

    PYTHONPATH=build/lib/python3.X/dist-packages python3 bench/python_set.py

Compare with `kelrma-bench --benchmark_filter=BM_KelrmaHostSetScalar`, the
host call the assignment ends in, from C++, and with
`BM_Kelrma(Indexed|Walked)(Set|Add)` for the edits on large documents."""
import os
import tempfile
import time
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

    # A script's loop over a large document: materials made one by one, then
    # edits by name spread over the document.
    for count in (1000, 100000):
        with kelrma.new(os.path.join(folder, f"large-{count}.kel")) as doc:
            start = time.perf_counter()
            for i in range(count):
                doc.add_material("M%d" % i, kind="KelSamplePlastic")
            made = time.perf_counter() - start
            shaders = [doc.materials["M%d" % ((i * 7919) % count)].shader for i in range(2000)]
            start = time.perf_counter()
            for i, shader in enumerate(shaders):
                shader["roughness"] = values[i & 1]
            edits = time.perf_counter() - start
            start = time.perf_counter()
            for i in range(200):
                doc.add_material("Added%d" % i, kind="KelSamplePlastic")
            adds = time.perf_counter() - start
            print(f"{count} materials: {made:.2f} s to make them; "
                  f"an edit {edits / len(shaders) * 1e6:.1f} us, an add_material {adds / 200 * 1e6:.1f} us")
            doc.close()
