"""A small clinical-style example: one patient's event stream matched three ways, then a
batch of generated patients matched in one call.

Times are days since admission. Values are measurement results (NaN: no value).
"""

import math
import random

import numpy as np

import brenlox

NaN = math.nan

# One patient: diagnoses (dx:), treatments (rx:) and lab measurements (lab:) with values.
tokens = [
    "dx:E11",         # type 2 diabetes
    "lab:hba1c",      # 8.9 %
    "rx:metformin",
    "dx:I10",         # hypertension
    "lab:sbp",        # 152 mmHg
    "rx:lisinopril",
    "lab:hba1c",      # 6.8 %
]
times = [0.0, 0.5, 2.0, 10.0, 10.0, 41.0, 90.0]
values = [NaN, 8.9, NaN, NaN, 152.0, NaN, 6.8]


def show(title, result, extra=()):
    print(f"\n{title}")
    print("  matches (m_start, m_end):", list(zip(result["m_start"].tolist(), result["m_end"].tolist())))
    print("  element positions:", result["el_stream_idx"].tolist())
    for key in extra:
        print(f"  {key}:", result[key])


# 1. A diabetes diagnosis followed within 30 days by metformin.
treated = brenlox.Pattern(collector="collect_pairs")
treated.add_event("dx:E11")
treated.add_event("rx:metformin", max_dt=30.0)
show("Diabetes treated with metformin within 30 days",
     brenlox.Kestrane(treated).match_stream(tokens, times, values, include_tokens=True),
     extra=("el_tokens", "result"))

# 2. A diagnosis (either one), then a measurement above a threshold on the same day or later.
uncontrolled = brenlox.Pattern()
uncontrolled.add_event_set(["dx:E11", "dx:I10"])
uncontrolled.add_event_set(["lab:hba1c", "lab:sbp"], min_vals=[8.0, 140.0])
show("Diagnosis followed by an out-of-range measurement",
     brenlox.Kestrane(uncontrolled).match_stream(tokens, times, values))

# 3. The treatment is chosen by the diagnosis: each condition code maps to its own drug
#    and its own window; a count of lab measurements taken in between is collected.
first_line = brenlox.Pattern()
first_line.add_event_set(["dx:E11", "dx:I10"])
first_line.add_mapped_event(0, {
    "dx:E11": {"match": "rx:metformin", "max_dt": 14.0},
    "dx:I10": {"match": ["rx:lisinopril", "rx:amlodipine"], "max_dt": 60.0},
})
first_line.add_midstream_collector(["lab:hba1c", "lab:sbp"], start_after=[0], stop_before=[1], collector="count")
matcher = brenlox.Kestrane(first_line)
stream = matcher.preprocess(tokens, times, values)
print(f"\n{stream} matched once, reused for every call below")
show("First-line treatment chosen by the diagnosis (labs counted in between)",
     matcher.match_preprocessed(stream, include_tokens=True), extra=("el_tokens", "mid_result"))

# 4. A corpus of generated patients in CSR form: one flat array of token ids (in this
#    library's coding, remapped once with vocab_ids), one of times, and document offsets.
vocab = ["dx:E11", "dx:I10", "rx:metformin", "rx:lisinopril", "rx:amlodipine", "lab:hba1c", "lab:sbp", "visit"]
remap = np.array(brenlox.vocab_ids(vocab), dtype=np.uint32)  # external code -> library id
rng = random.Random(7)
DRUG = {0: 2, 1: 3}  # diagnosis code -> its first-line drug code
codes, day_list, offsets = [], [], [0]


def add(code, day):
    codes.append(code)
    day_list.append(day)


for _ in range(300):
    day = 0.0
    for _ in range(rng.randint(0, 4)):  # earlier visits
        day += rng.choice([1.0, 7.0, 30.0])
        add(rng.choice([5, 6, 7]), day)
    dx = rng.choice([0, 1])
    day += 1.0
    add(dx, day)
    for _ in range(rng.randint(0, 3)):  # work-up labs
        day += rng.choice([0.0, 1.0, 2.0])
        add(rng.choice([5, 6]), day)
    if rng.random() < 0.7:  # treated, sooner or later
        day += rng.choice([1.0, 5.0, 20.0, 90.0])
        add(DRUG[dx], day)
    for _ in range(rng.randint(0, 5)):  # follow-up
        day += rng.choice([7.0, 30.0])
        add(rng.choice([5, 6, 7]), day)
    offsets.append(len(codes))
token_ids = remap[np.array(codes)]  # one vectorized numpy pass
batch = matcher.match_batch(token_ids, np.array(day_list), np.array(offsets, dtype=np.int64))
matched = batch["m_start"] >= 0
print(f"\nBatch of {len(offsets) - 1} patients ({len(codes)} events): "
      f"{int(matched.sum())} started first-line treatment in its window")
print("  first five patients, (m_start, m_end) within each record:",
      list(zip(batch["m_start"][:5].tolist(), batch["m_end"][:5].tolist())))
print("  labs between diagnosis and treatment, first five:", batch["mid"][:5].tolist())
