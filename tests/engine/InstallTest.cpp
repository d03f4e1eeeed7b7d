// Install batches over real packages: the step sequence, recording and stopping at a failure.
