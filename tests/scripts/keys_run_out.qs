# A key wait with no key left ends the run with status 3.
# keys: a
# expect-exit: 3
# expect-end-unit: 0
screen_graphics
read_keys 1
read_keys 1
