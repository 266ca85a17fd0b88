// The level-1 quote interface is declared and implemented with its own issue.
