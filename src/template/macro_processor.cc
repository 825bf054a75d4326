// Placeholder; the macro processor is built with the template engine.
