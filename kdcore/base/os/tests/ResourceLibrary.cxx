// A library whose only content is its built-in resources.
