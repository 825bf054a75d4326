// Placeholder so the test helper library has a source until it lands.
