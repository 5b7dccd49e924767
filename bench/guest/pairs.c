// SPDX-License-Identifier: GPL-2.0
/*
 * Wall time of two commands as a user runs them, alternated in one run.
 *
 *   pairs NAME RUNS 'COMMAND A' 'COMMAND B'
 *
 * Runs A, then B, RUNS times (each a fork and exec, standard output to
 * /dev/null; the commands are split at spaces, no quoting), and prints
 * "NAME a_us b_us ratio": the median microseconds of each and A/B. Exits 1
 * when a command fails; a command written "!PROGRAM ..." may fail (a start-up
 * measured by a call that stops at its arguments).
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_RUNS 256
#define MAX_ARGS 32

static double now_us(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static int cmp(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return x < y ? -1 : x > y;
}

static double once(char **argv)
{
	int may_fail = argv[0][0] == '!';
	char *prog = argv[0] + may_fail;
	double t0 = now_us();
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);

		dup2(null, 1);
		dup2(null, 2);
		argv[0] = prog;
		execv(prog, argv);
		_exit(127);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
	    WEXITSTATUS(status) == 127 || (WEXITSTATUS(status) && !may_fail)) {
		fprintf(stderr, "pairs: %s failed\n", argv[0]);
		exit(1);
	}
	return now_us() - t0;
}

static void split(char *cmd, char **argv)
{
	int n = 0;

	for (char *t = strtok(cmd, " "); t && n < MAX_ARGS - 1; t = strtok(NULL, " "))
		argv[n++] = t;
	argv[n] = NULL;
}

int main(int argc, char **argv)
{
	static double a[MAX_RUNS], b[MAX_RUNS];
	char *av[MAX_ARGS], *bv[MAX_ARGS];
	int runs, i;

	if (argc != 5) {
		fprintf(stderr, "usage: pairs NAME RUNS 'COMMAND A' 'COMMAND B'\n");
		return 2;
	}
	runs = atoi(argv[2]);
	if (runs < 1 || runs > MAX_RUNS)
		runs = 9;
	split(argv[3], av);
	split(argv[4], bv);
	/* one of each first: both binaries in the page cache */
	once(av);
	once(bv);
	for (i = 0; i < runs; i++) {
		a[i] = once(av);
		b[i] = once(bv);
	}
	qsort(a, runs, sizeof(a[0]), cmp);
	qsort(b, runs, sizeof(b[0]), cmp);
	printf("%s %.0f %.0f %.3f\n", argv[1], a[runs / 2], b[runs / 2],
	       a[runs / 2] / b[runs / 2]);
	return 0;
}
