#!/usr/bin/perl
# Runs every test of the tree in one harness, each from its own O.<arch>
# directory as EPICS' "make runtests" does, and prints one summary.
# Arguments, when given, are test names (without .t) or directories to run.
use strict;
use warnings;
use File::Find;
use File::Basename;
use Cwd qw(abs_path getcwd);
use TAP::Harness;

my $top  = abs_path(dirname(__FILE__) . "/..");
my $arch = $ENV{EPICS_HOST_ARCH} || 'linux-x86_64';
$ENV{TOP} = $top;

# Which asyn the tree was built against: "real" when configure/RELEASE.local
# names an ASYN, "layer" for the asyn-compatible layer.  Tests that only make
# sense on one side read ZAVAZADIV_ASYN_KIND and skip with the reason.
my $asyn = '';
if (open(my $rl, '<', "$top/configure/RELEASE.local")) {
    while (<$rl>) { $asyn = $1 if /^\s*ASYN\s*=\s*(\S+)/; }
    close $rl;
}
$ENV{ZAVAZADIV_ASYN_KIND} = $asyn ? 'real' : 'layer';
$ENV{ZAVAZADIV_ASYN} = $asyn if $asyn;
print "runtests: asyn: ", ($asyn ? "real asyn at $asyn" : "the asyn-compatible layer"), "\n";

my @tests;
find({ no_chdir => 1, wanted => sub {
    return unless -f $_ && /\.t$/ && $File::Find::dir =~ m{/test(?:/[^/]+)*/O\.\Q$arch\E$};
    push @tests, $_;
} }, grep { -d } glob("$top/*/test"));
@tests = sort @tests;

if (@ARGV) {
    my @want = @ARGV;
    @tests = grep { my $t = $_; grep { index($t, $_) >= 0 } @want } @tests;
}
die "runtests: no tests found (did the build run?)\n" unless @tests;

my $jobs = $ENV{TEST_JOBS} || 4;
my $harness = TAP::Harness->new({
    jobs  => $jobs,
    timer => 1,
    lib   => [],
    exec  => sub {
        my ($h, $file) = @_;
        my $dir = dirname($file);
        return ['sh', '-c', 'cd "$1" && exec perl "$2" -tap', 'sh', $dir, basename($file)];
    },
    test_args => [],
});
my %names = map { my $n = $_; $n =~ s{^\Q$top\E/}{}; ($_ => $n) } @tests;
my $agg = $harness->runtests(map { [$_, $names{$_}] } @tests);
exit($agg->all_passed ? 0 : 1);
