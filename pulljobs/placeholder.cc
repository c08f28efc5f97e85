// Placeholder until the job loop lands.
