// Interned strings that are not identifiers, one Q(text) a line; read by tools/makeqstrdata.py.
//
// This file is never compiled. Any identifier-like name needs no line here: writing
// ZO_QSTR_name in a source is enough. A text listed here is named in code by its mangled
// constant, e.g. Q(<stdin>) is ZO_QSTR__lt_stdin_gt_ (the scheme is in tools/README.md).
// Escapes: \n \r \t \\ \xNN; everything else between "Q(" and the last ")" is literal.
// The static pool's texts (<module>, utf-8, newline, space, * and /...) are built in.

// Source names of compiled code that did not come from a file.
Q(<stdin>)
Q(<string>)

// Dotted names of built-in submodules.
Q(kelvane_bus_device.i2c_device)
Q(kelvane_bus_device.spi_device)

// Formats of bin(), hex() and oct().
Q({:#b})
Q(%#x)
Q(%#o)

// The library directory of sys.path, set at the start of every run.
Q(/lib)
