"""A small clinical-style example: one patient's event stream matched three ways, a batch of
generated patients matched in one call, then a longer record turned into state spans and
labelled position by position.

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

# 5. States over one patient's record: on treatment while metformin is refilled; a gap of
#    more than 45 days without a refill moves the patient into follow-up (for up to 90
#    days), and a new prescription starts a new treatment span. A treatment span counts
#    only if it lasted at least 7 days and saw an HbA1c measurement.
course = [  # (day, token, value)
    (0.0, "dx:E11", NaN),
    (1.0, "rx:metformin", NaN),
    (20.0, "lab:hba1c", 7.9),
    (30.0, "rx:metformin", NaN),
    (60.0, "rx:metformin", NaN),
    (80.0, "ed:admit", NaN),
    (80.0, "lab:glucose", 14.2),
    (81.0, "lab:glucose", 9.1),
    (82.0, "dx:N17", NaN),        # acute kidney injury
    (83.0, "ed:discharge", NaN),
    (150.0, "visit", NaN),
    (160.0, "rx:metformin", NaN),
    (165.0, "rx:stop", NaN),
    (200.0, "lab:hba1c", 6.9),
]
c_times = [t for t, _, _ in course]
c_tokens = [tok for _, tok, _ in course]
c_values = [v for _, _, v in course]

machine = brenlox.StateMachine(out_name="untreated")
machine.add_state("on_treatment", max_gap=45.0, timeout_to="follow_up",
                  min_duration=7.0, require=["lab:hba1c"], drop_unclosed=False)
machine.add_state("follow_up", max_gap=90.0, drop_unclosed=False)
machine.add_entry("on_treatment", "rx:metformin")   # refills re-anchor the 45-day clock
machine.add_exit("on_treatment", "rx:stop")
print(f"\n{machine}")
spans = brenlox.state_spans(c_tokens, c_times, machine, c_values)
names = machine.state_names
print(f"  {'state':<13}{'positions':>10}{'days':>14}{'events':>8}  {'closed by':<14}{'verdict'}")
for i in range(len(spans["state"])):
    verdict = "valid" if spans["valid"][i] else "rejected: " + brenlox.REJECT_REASONS[spans["reject_reason"][i]]
    days = f"{spans['t_start'][i]:g}-{spans['t_end'][i]:g}"
    where = f"{spans['start_pos'][i]}-{spans['end_pos'][i]}"
    entered = " (by timeout)" if spans["timeout_entered"][i] else ""
    print(f"  {names[spans['state'][i]]:<13}{where:>10}{days:>14}{spans['n_events'][i]:>8}  "
          f"{brenlox.CLOSE_REASONS[spans['close_reason'][i]]:<14}{verdict}{entered}")

# 6. Per-position labels for the same record, one column per annotation.
specs = [
    brenlox.AnnotationSpec.future_occurrence("rx_in_30d", "rx:metformin", 30.0, partial_window=True),
    brenlox.AnnotationSpec.span_aggregate("ed_max_glucose", "lab:glucose", ("ed:admit", "ed:discharge"), agg="max"),
    brenlox.AnnotationSpec.state_label("state", machine),
    brenlox.AnnotationSpec.before_event("dx_before_discharge", ["dx:E11", "dx:N17"], "ed:discharge"),
]
labels = brenlox.annotate_stream(c_tokens, c_times, specs, c_values)
print("\nPer-position labels (-1: not applicable or not yet known; NaN: no value)")
print(f"  {'pos':>3} {'day':>5}  {'token':<14}" + "".join(f"{k:>20}" for k in labels))
for p in range(len(c_tokens)):
    cells = []
    for k, col in labels.items():
        v = col[p]
        cells.append(names[v] if k == "state" and v >= 0 else (f"{v:g}" if col.dtype.kind == "f" else str(v)))
    print(f"  {p:>3} {c_times[p]:>5g}  {c_tokens[p]:<14}" + "".join(f"{c:>20}" for c in cells))
