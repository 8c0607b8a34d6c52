"""A small clinical-style example: patterns over a diagnosis and its treatments."""

import brenlox

# Token ids are handed out process-wide in first-seen order; a corpus coded with its
# own integers can be remapped to them.
vocab = ["dx:E11", "rx:metformin", "lab:hba1c", "dx:I10", "rx:lisinopril"]
print("vocab ids:", dict(zip(vocab, brenlox.vocab_ids(vocab))))

# A diagnosis followed, within a window, by one of its treatments.
treated = brenlox.Pattern(max_dt=90.0, collector="collect_pairs")
print(treated)

unordered = brenlox.Pattern(ordered=False, collector="count")
print(unordered)
