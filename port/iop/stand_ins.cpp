// Minimal definitions of the IOP's operations until their owners land. Each
// goes when its owner does; all are weak.
